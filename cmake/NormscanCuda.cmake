# The CUDA build: kernels for compute capability 7.5 and newer, linked into
# normscan_device with the CUDA runtime. Included from the top-level
# CMakeLists.txt when NORMSCAN_CUDA is ON, after the libraries are defined.

if(NOT DEFINED CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX} AND EXISTS /usr/local/cuda/bin/nvcc)
  set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
endif()
# nvcc compiles the host half of the .cu files with the same g++ as the rest.
if(NOT DEFINED CMAKE_CUDA_HOST_COMPILER)
  set(CMAKE_CUDA_HOST_COMPILER ${CMAKE_CXX_COMPILER})
endif()
# Real code for every architecture the toolkit supports from Turing on, and
# PTX of the newest so that later GPUs compile it at load time.
if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
  set(CMAKE_CUDA_ARCHITECTURES "75-real;80-real;86-real;89-real;90")
endif()

enable_language(CUDA)
find_package(CUDAToolkit REQUIRED)

# normscan_device was created before CUDA was enabled, so it takes the
# architectures explicitly. CMake 3.25 does not know nvcc's C++20 flag (nvcc
# 12 and newer have it); the CUDA dialect follows CXX_STANDARD.
if(NOT DEFINED CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
endif()
set_target_properties(normscan_device PROPERTIES CUDA_ARCHITECTURES "${CMAKE_CUDA_ARCHITECTURES}")

file(GLOB normscan_cuda_sources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/device/cuda/*.cu ${CMAKE_SOURCE_DIR}/src/device/cuda/*.cpp)
target_sources(normscan_device PRIVATE ${normscan_cuda_sources})
# The host build's device (no GPU, no kernels) gives way to the CUDA one.
get_target_property(normscan_device_sources normscan_device SOURCES)
list(FILTER normscan_device_sources EXCLUDE REGEX ".*/device/host\\.cpp$")
set_target_properties(normscan_device PROPERTIES SOURCES "${normscan_device_sources}")
target_link_libraries(normscan_device PUBLIC CUDA::cudart)
# Every target that links normscan_device (drivers, tests) sees the CUDA build.
target_compile_definitions(normscan_device PUBLIC NORMSCAN_CUDA_BUILD=1)

# Kernel arithmetic: subnormals flushed to zero and the device's fast
# division and square root, as the scores are defined on the device; no
# multiply-add fused by the compiler: only the explicit std::fma of the score
# code becomes one. The host half follows the rules of the C++ code.
set(normscan_cuda_flags -ftz=true -prec-div=false -prec-sqrt=false -fmad=false
    -Xcompiler=-ffp-contract=off,-fno-fast-math,-Wall,-Wextra)
if(NORMSCAN_WERROR)
  list(APPEND normscan_cuda_flags -Werror=all-warnings -Xcompiler=-Werror)
endif()
target_compile_options(normscan_device PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:${normscan_cuda_flags}>)
