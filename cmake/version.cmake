# Writes OUTPUT, a header defining NORMSCAN_VERSION_STRING: the project
# version and, in a git checkout, `git describe` of it. Run at every build;
# the header changes only when the text does. Arguments: -DVERSION= -DSOURCE_DIR= -DOUTPUT=
set(text "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE status)
  if(status EQUAL 0 AND NOT describe STREQUAL "")
    set(text "${VERSION} (${describe})")
  endif()
endif()
file(WRITE "${OUTPUT}.new" "#define NORMSCAN_VERSION_STRING \"${text}\"\n#define NORMSCAN_VERSION_NUMBER \"${VERSION}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
