// Reading RDML, the qPCR data standard (versions 1.0 to 1.3): a ZIP archive
// holding rdml_data.xml (or its first XML entry), or the XML itself. The
// XML is parsed as a stream (expat), the archive's entry decompressed in
// chunks (libzip), so a file's amplification and melting curves pass
// through without being held: what is kept is the samples, the targets and
// one record per well and target.
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "table/quote.hpp"
#include "wells/plate.hpp"
#include "wells/wells.hpp"

namespace normscan {

namespace {

constexpr std::string_view kZipMagic = "PK\x03\x04";

// An element's name without its namespace prefix.
std::string_view localName(const XML_Char* name) {
  // "rdml:sample" gives "sample". The view points into expat's own text, so what has to outlive
  // the handler is copied, as onStart does for path.
  const std::string_view text(name);
  const std::size_t colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string attribute(const XML_Char** attributes, std::string_view wanted) {
  // Expat passes names and values alternating, ended by a null pointer, hence the step of two. A
  // missing attribute and an empty one both give an empty string.
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (localName(attributes[i]) == wanted) return attributes[i + 1];
  }
  return {};
}

// One measurement of a well: a react's data element.
struct Reaction {
  int line = 0;
  std::string sample, target, cq;
  bool excluded = false;
};

// What the parse collects, element by element.
struct Collector {
  // Borrowed from parseRdml, which frees the parser on return; fail and the line lookups work only
  // while the handlers run.
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // local names of the open elements
  std::string version;
  // Samples and targets by id: a sample's type, a target's efficiency.
  std::unordered_map<std::string, std::string> sampleType;
  std::vector<std::string> sampleOrder;
  std::string currentSample;
  // RDML 1.3: a sample's type for one target ("sample\0target").
  std::unordered_map<std::string, std::string> sampleTargetType;
  std::string typeTarget;
  // RDML 1.2 on: a sample's annotations (property, value), in file order,
  // and the line of each sample's element.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> annotations;
  std::unordered_map<std::string, int> sampleLine;
  std::string property, propertyValue;
  // Targets by id: the amplification efficiency written, if any, and the
  // type (ref: a reference gene, toi: a target of interest).
  std::unordered_map<std::string, std::string> targetEfficiency, targetType;
  std::string currentTarget;
  std::string reactSample, reactId;
  int reactLine = 0;
  Reaction data;
  bool inData = false;
  std::vector<Reaction> reactions;
  std::string text;  // the text of the element being read, when wanted
  // Set by onStart for an element whose text counts and cleared by the next end tag in onEnd;
  // onText drops text while it is false.
  bool wantText = false;
  bool rootChecked = false;
  std::string entry;  // the archive's entry read; empty: plain XML
  std::string failure;
  int failureLine = 0;

  // Whether the open elements end with these names (innermost last).
  bool under(std::initializer_list<std::string_view> names) const {
    // Compares the tail of path: with rdml, experiment, run, react and data open, under({"react",
    // "data"}) holds. The size test also keeps the subtraction below from wrapping.
    if (path.size() < names.size()) return false;
    std::size_t i = path.size() - names.size();
    for (const std::string_view name : names) {
      if (path[i++] != name) return false;
    }
    return true;
  }

  // The first failure stays, as a later one would hide the cause. XML_FALSE stops the parser for
  // good, so XML_Parse returns an error and feed finds the message already set.
  void fail(std::string message) {
    if (!failure.empty()) return;
    failure = std::move(message);
    failureLine = static_cast<int>(XML_GetCurrentLineNumber(parser));
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto& c = *static_cast<Collector*>(user);
  const std::string_view local = localName(name);
  if (!c.rootChecked) {
    c.rootChecked = true;
    if (local != "rdml") {
      c.fail((c.entry.empty() ? std::string("not RDML")
                              : "the archive's " + quote(c.entry) + " is not RDML") +
             ": its root element is <" + oneLine(local) + ">, not <rdml>");
      return;
    }
    c.version = attribute(attributes, "version");
  }
  // Pushed ahead of the return for the curves, because onEnd pops one name for them too; without
  // the push the depths would shift for the rest of the file.
  c.path.emplace_back(local);
  const std::size_t depth = c.path.size();
  // The curves are most of a file: nothing inside them is looked at.
  if (local == "adp" || local == "mdp") return;
  // Depth 2 is a direct child of the root, which separates a sample's definition from the
  // reference to a sample inside a react.
  if (depth == 2 && local == "sample") {
    c.currentSample = attribute(attributes, "id");
    // The type starts as unkn, so a sample without a type element counts as unknown. A repeated id
    // adds no second entry to sampleOrder and keeps its first line.
    if (c.sampleType.try_emplace(c.currentSample, "unkn").second) {
      c.sampleOrder.push_back(c.currentSample);
      c.sampleLine[c.currentSample] = static_cast<int>(XML_GetCurrentLineNumber(c.parser));
    }
  } else if (depth == 2 && local == "target") {
    c.currentTarget = attribute(attributes, "id");
  } else if (depth == 3 && c.under({"rdml", "sample", "annotation"})) {
    // Cleared so that an annotation lacking its property or value does not take over the preceding
    // one's.
    c.property.clear();
    c.propertyValue.clear();
  } else if (depth == 4 && (c.under({"rdml", "sample", "annotation", "property"}) ||
                            c.under({"rdml", "sample", "annotation", "value"}))) {
    c.wantText = true;
    c.text.clear();
  } else if ((depth == 3 && local == "type" &&
              (c.under({"rdml", "sample", "type"}) || c.under({"rdml", "target", "type"}))) ||
             (depth == 3 && c.under({"rdml", "target", "amplificationEfficiency"}))) {
    c.typeTarget = local == "type" ? attribute(attributes, "targetId") : std::string();
    c.wantText = true;
    c.text.clear();
  } else if (local == "react" && c.under({"run", "react"})) {
    c.reactId = attribute(attributes, "id");
    // Without this a react with no sample of its own would inherit the previous react's; left
    // empty, it is refused when its data ends.
    c.reactSample.clear();
    c.reactLine = static_cast<int>(XML_GetCurrentLineNumber(c.parser));
  } else if (local == "sample" && c.under({"react", "sample"})) {
    c.reactSample = attribute(attributes, "id");
  } else if (local == "data" && c.under({"react", "data"})) {
    c.inData = true;
    c.data = Reaction{};
    c.data.line = static_cast<int>(XML_GetCurrentLineNumber(c.parser));
    // Copied as the data opens, so the sample has to stand before the data in the react. Several
    // data elements of one react share the sample and become one reaction each.
    c.data.sample = c.reactSample;
  } else if (c.inData && c.under({"data", "tar"})) {
    c.data.target = attribute(attributes, "id");
  } else if (c.inData && (c.under({"data", "cq"}) || c.under({"data", "excl"}))) {
    c.wantText = true;
    c.text.clear();
  }
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto& c = *static_cast<Collector*>(user);
  const std::string_view local = localName(name);
  if (c.wantText) {
    c.wantText = false;
    if (local == "type" && c.under({"rdml", "sample", "type"})) {
      if (c.typeTarget.empty()) {
        c.sampleType[c.currentSample] = std::string(trimmed(c.text));
      } else {
        // XML text cannot contain a NUL, so the joined key is unambiguous: "a" with "bc" differs
        // from "ab" with "c". readRdml builds the same key for its lookup.
        c.sampleTargetType[c.currentSample + '\0' + c.typeTarget] = std::string(trimmed(c.text));
      }
    } else if (local == "type" && c.under({"rdml", "target", "type"})) {
      c.targetType[c.currentTarget] = std::string(trimmed(c.text));
    } else if (local == "property" && c.under({"annotation", "property"})) {
      c.property = std::string(trimmed(c.text));
    } else if (local == "value" && c.under({"annotation", "value"})) {
      c.propertyValue = std::string(trimmed(c.text));
    } else if (local == "amplificationEfficiency") {
      // Kept as text and converted in readRdml, so an odd value matters only if a reaction that is
      // not excluded uses the target.
      c.targetEfficiency[c.currentTarget] = std::string(trimmed(c.text));
    } else if (local == "cq") {
      c.data.cq = std::string(trimmed(c.text));
    } else if (local == "excl") {
      c.data.excluded = true;
    }
  }
  if (local == "annotation" && c.path.size() == 3 && c.under({"rdml", "sample", "annotation"})) {
    c.annotations[c.currentSample].emplace_back(c.property, c.propertyValue);
  }
  if (local == "data" && c.inData && c.under({"react", "data"})) {
    c.inData = false;
    if (c.data.sample.empty()) {
      c.fail("reaction " + quote(c.reactId) + " names no sample before its data");
      return;
    }
    c.reactions.push_back(std::move(c.data));
  }
  // The path is empty when the root was refused: onStart returned before pushing it, and for an
  // empty root element expat can still call this handler after the stop.
  if (!c.path.empty()) c.path.pop_back();
}

// Expat may split one text over several calls and does not end it with a NUL, hence the append
// with a length. The size is tested before appending, so the kept text can run somewhat past 256.
void XMLCALL onText(void* user, const XML_Char* text, int length) {
  auto& c = *static_cast<Collector*>(user);
  // A cq or type is a few characters; a long one is kept in part and read
  // as what it is, not a number.
  if (c.wantText && c.text.size() < 256) c.text.append(text, static_cast<std::size_t>(length));
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
// Discards instead of closing, since the archive is opened read-only and there is nothing to write
// back.
struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Parses the XML of bytes (or of the archive's entry), chunk by chunk.
bool parseRdml(std::string_view bytes, Collector& c, TableError& error) {
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  c.parser = parser.get();
  XML_SetUserData(c.parser, &c);
  XML_SetElementHandler(c.parser, onStart, onEnd);
  XML_SetCharacterDataHandler(c.parser, onText);
  // Sizes go to expat as int, so the chunks stay small: 64 KiB from an archive, 1 MiB from plain
  // XML. The call with last set ends the document, which lets expat report elements left open.
  const auto feed = [&](const char* data, std::size_t size, bool last) {
    if (XML_Parse(c.parser, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_OK) {
      return true;
    }
    // A handler that called fail has set the message already; expat's own would merely say that
    // parsing was aborted.
    if (c.failure.empty()) {
      c.failure =
          std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(c.parser));
      c.failureLine = static_cast<int>(XML_GetCurrentLineNumber(c.parser));
    }
    return false;
  };
  bool parsed = true;
  if (bytes.substr(0, kZipMagic.size()) == kZipMagic) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    // The 0 leaves ownership of the bytes with the caller: libzip reads them in place, so they
    // have to stay valid until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zipError);
    std::unique_ptr<zip_t, ZipDeleter> archive(
        source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &zipError) : nullptr);
    if (archive == nullptr) {
      // zip_open_from_source takes over the source when it succeeds; after a failed open it is
      // still ours to free.
      if (source != nullptr) zip_source_free(source);
      error.message = std::string("not a readable RDML archive: ") + zip_error_strerror(&zipError);
      zip_error_fini(&zipError);
      return false;
    }
    zip_error_fini(&zipError);
    // rdml_data.xml, else the first .xml entry; the names seen, to say
    // what the archive is when it is not RDML.
    zip_int64_t entry = zip_name_locate(archive.get(), "rdml_data.xml", 0);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    std::string names;
    bool workbook = false, contentTypes = false;
    for (zip_int64_t i = 0; i < entries; ++i) {
      const char* got = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
      const std::string_view name = got != nullptr ? got : "";
      if (entry < 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml") entry = i;
      workbook = workbook || name.substr(0, 3) == "xl/";
      contentTypes = contentTypes || name == "[Content_Types].xml";
      if (i < 5) names += (i > 0 ? ", " : "") + quote(name);
    }
    if (entries > 5) names += ", ... (" + std::to_string(entries) + " entries)";
    // Tested before the chosen entry is used, because a workbook also holds .xml entries and one
    // of them would be parsed and refused as not RDML, a less helpful message.
    if (workbook && contentTypes) {
      error.message =
          "an Excel workbook (a ZIP archive), not a table or RDML file: save the sheet as CSV or "
          "tab-separated text";
      return false;
    }
    if (entry < 0) {
      error.message =
          "a ZIP archive is read as RDML, which holds rdml_data.xml or another .xml file; this "
          "one holds " +
          (names.empty() ? std::string("nothing") : names);
      return false;
    }
    const char* entryName = zip_get_name(archive.get(), static_cast<zip_uint64_t>(entry), 0);
    // A non-empty name also tells onStart that the XML came from an archive, for its message about
    // a wrong root.
    c.entry = entryName != nullptr ? entryName : "";
    const std::unique_ptr<zip_file_t, ZipFileDeleter> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(entry), 0));
    if (file == nullptr) {
      error.message =
          std::string("the archive's XML cannot be read: ") + zip_strerror(archive.get());
      return false;
    }
    std::vector<char> chunk(1 << 16);
    // A read of zero bytes is the end of the entry and is itself fed, as the empty last chunk that
    // finishes the document.
    for (;;) {
      const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
      if (got < 0) {
        error.message =
            std::string("the archive's XML cannot be read: ") + zip_file_strerror(file.get());
        return false;
      }
      if (!feed(chunk.data(), static_cast<std::size_t>(got), got == 0)) {
        parsed = false;
        break;
      }
      if (got == 0) break;
    }
  } else {
    constexpr std::size_t kChunk = 1 << 20;
    // 2.5 MiB go as 1, 1 and 0.5 MiB, the third marked last; exactly 2 MiB end with the second
    // chunk. Empty input is fed once as an empty last chunk, which expat reports as an error.
    for (std::size_t at = 0;; at += kChunk) {
      const std::size_t size = at < bytes.size() ? std::min(kChunk, bytes.size() - at) : 0;
      const bool last = at + size >= bytes.size();
      if (!feed(bytes.data() + at, size, last)) {
        parsed = false;
        break;
      }
      if (last) break;
    }
  }
  if (!parsed || !c.failure.empty()) {
    error.line = c.failureLine;
    error.message = c.failure;
    return false;
  }
  if (!c.rootChecked) {
    error.message = "not RDML: no <rdml> element";
    return false;
  }
  return true;
}

// The role of a well from its sample's RDML type: unkn a sample; ntc and
// ntp no template; std a standard; nac (no amplification), nrt (no reverse
// transcription), pos and opt (positive controls) controls.
bool roleOf(std::string_view type, WellRole& role) {
  if (type == "unkn") {
    role = WellRole::Sample;
  } else if (type == "ntc" || type == "ntp") {
    role = WellRole::NoTemplate;
  } else if (type == "std") {
    role = WellRole::Standard;
  } else if (type == "nac" || type == "nrt" || type == "pos" || type == "opt") {
    role = WellRole::Control;
  } else {
    // The comparison is exact, so "NTC" in capitals or an empty type ends here with role
    // unchanged, and readRdml reports the type as unknown.
    return false;
  }
  return true;
}

// The index and the names have to agree on entry: a new name gets the current size as its index
// and is appended at that place, while a known one keeps its index.
int indexOf(std::unordered_map<std::string, int>& index, std::vector<std::string>& names,
            const std::string& name) {
  const auto [it, added] = index.try_emplace(name, static_cast<int>(names.size()));
  if (added) names.push_back(name);
  return it->second;
}

}  // namespace

bool isZipArchive(std::string_view bytes) { return bytes.substr(0, kZipMagic.size()) == kZipMagic; }

bool looksLikeRdml(std::string_view bytes) {
  // A ZIP of other content also answers true; parseRdml then says what the archive holds.
  if (isZipArchive(bytes)) return true;
  // The first element of an XML file, after its declaration and comments.
  std::size_t at = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (at < bytes.size() && at < 4096) {
    at = bytes.find('<', at);
    if (at == std::string_view::npos || at + 1 >= bytes.size()) return false;
    const char next = bytes[at + 1];
    // The declaration, comments and a doctype have a question or exclamation mark after the
    // bracket; the search goes on from the next character.
    if (next != '?' && next != '!') {
      const std::size_t end = bytes.find_first_of(" \t\r\n/>", at + 1);
      if (end == std::string_view::npos) return false;
      std::string_view name = bytes.substr(at + 1, end - at - 1);
      const std::size_t colon = name.rfind(':');
      if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
      return name == "rdml";
    }
    ++at;
  }
  return false;
}

bool readRdml(std::string_view bytes, const std::string& name, const WellReading& reading,
              WellList& list, TableError& error) {
  Collector c;
  if (!parseRdml(bytes, c, error)) return false;
  const int fileIndex = static_cast<int>(list.files.size());
  // Entered before the reactions are judged, so a false return from further down leaves this file
  // and the wells read so far in the list.
  list.files.push_back({name, c.version.empty() ? "RDML" : "RDML " + c.version, '\t', 0, {}});
  WellFile& file = list.files.back();
  std::unordered_map<std::string, int> samples, targets;
  // Names from files read earlier keep their indices, so the same sample or target in two files
  // becomes one.
  for (std::size_t i = 0; i < list.samples.size(); ++i)
    samples[list.samples[i]] = static_cast<int>(i);
  for (std::size_t i = 0; i < list.targets.size(); ++i)
    targets[list.targets[i]] = static_cast<int>(i);
  const auto fail = [&](int line, std::string text, std::string message) {
    error.line = line;
    error.text = std::move(text);
    error.message = std::move(message);
    return false;
  };
  // --group-column: a sample's group is its annotation of that property.
  const std::string& groupProperty = reading.rules.groupColumn;
  std::string properties;  // every property the samples annotate, for the errors
  bool propertyFound = false;
  if (!groupProperty.empty()) {
    std::vector<std::string> seen;
    for (const std::string& sample : c.sampleOrder) {
      const auto annotated = c.annotations.find(sample);
      if (annotated == c.annotations.end()) continue;
      for (const auto& [property, value] : annotated->second) {
        propertyFound = propertyFound || property == groupProperty;
        if (std::find(seen.begin(), seen.end(), property) != seen.end()) continue;
        seen.push_back(property);
        if (seen.size() <= 5) properties += (properties.empty() ? "" : ", ") + quote(property);
        if (seen.size() == 6) properties += ", ...";
      }
    }
    if (!propertyFound) {
      return fail(0, groupProperty,
                  "--group-column " + quote(groupProperty) +
                      ": no sample of this RDML file has an annotation of that property; " +
                      (properties.empty()
                           ? "its samples have no annotations (RDML 1.2 and later write them: "
                             "<annotation> with <property> and <value>)"
                           : "the samples' annotations are " + properties));
    }
  }
  // The first annotation of the property counts if a sample repeats it. False means there is none,
  // while one with an empty value returns true; the two get different messages.
  const auto groupOf = [&](const std::string& sample, std::string& group) {
    const auto annotated = c.annotations.find(sample);
    if (annotated == c.annotations.end()) return false;
    for (const auto& [property, value] : annotated->second) {
      if (property == groupProperty) {
        group = value;
        return true;
      }
    }
    return false;
  };
  bool anySample = false;
  for (const Reaction& r : c.reactions) {
    ++list.rows;
    const auto type = c.sampleType.find(r.sample);
    if (type == c.sampleType.end()) {
      return fail(r.line, r.sample,
                  "the reaction's sample " + quote(r.sample) + " is not among the file's samples");
    }
    Well well;
    well.file = fileIndex;
    well.line = r.line;
    // A type given for this target overrides the sample's general one: a sample typed unkn with
    // ntc for one target is a no-template well there and a sample elsewhere.
    const auto forTarget = c.sampleTargetType.find(r.sample + '\0' + r.target);
    const std::string& kind =
        forTarget != c.sampleTargetType.end() ? forTarget->second : type->second;
    if (!roleOf(kind, well.role)) {
      return fail(r.line, kind,
                  "sample " + quote(r.sample) + " has the unknown type " + quote(kind) +
                      "; expected unkn, ntc, nac, std, ntp, nrt, pos or opt");
    }
    // Stands after the sample and type checks but before those of target and cq, so an excluded
    // reaction may lack a target or have an unreadable cq. It counts in rows and omitted, not in
    // controls.
    if (r.excluded) {
      ++list.omitted;
      continue;
    }
    if (r.target.empty()) return fail(r.line, "", "the reaction's data names no target");
    const bool ofSample = well.role == WellRole::Sample;
    list.controls += ofSample ? 0 : 1;
    // No cq, or a negative one, is a reaction that did not amplify.
    if (r.cq.empty()) {
      well.nonDetect = true;
    } else {
      // from_chars ignores the locale, so the decimal separator is a point. 1e39 fits a double but
      // not a float and is refused as beyond single precision, as is inf; nan passes that test and
      // is caught by isfinite.
      const auto parsed = std::from_chars(r.cq.data(), r.cq.data() + r.cq.size(), well.value);
      if (parsed.ec == std::errc::result_out_of_range ||
          (parsed.ec == std::errc() && std::fabs(well.value) > FLT_MAX)) {
        return fail(r.line, r.cq, "a number beyond single precision");
      }
      if (parsed.ec != std::errc() || parsed.ptr != r.cq.data() + r.cq.size() ||
          !std::isfinite(well.value)) {
        return fail(r.line, r.cq, "the cq " + quote(r.cq) + " is not a number");
      }
      // With cycles at 40, a cq of 40 or more is a non-detect and 39.9 is not; cycles at 0
      // switches the limit off. The value stays in the well either way.
      well.nonDetect =
          well.value < 0.0 || (reading.rules.cycles > 0.0 && well.value >= reading.rules.cycles);
    }
    // Remembered because indexOf does not say whether it added the target; a new one needs its
    // line and file, which keeps targetLine and targetFile parallel to targets.
    const std::size_t targetsBefore = list.targets.size();
    well.target = indexOf(targets, list.targets, r.target);
    if (list.targets.size() > targetsBefore) {
      list.targetLine.push_back(well.line);
      list.targetFile.push_back(fileIndex);
    }
    // These run parallel to targets as well. 0.0 marks a target without an efficiency, which the
    // test further down looks for.
    list.targetEfficiency.resize(list.targets.size(), 0.0);
    list.targetEfficiencyFile.resize(list.targets.size(), 0);
    list.targetType.resize(list.targets.size());
    const auto targetType = c.targetType.find(r.target);
    if (targetType != c.targetType.end() &&
        list.targetType[static_cast<std::size_t>(well.target)].empty()) {
      list.targetType[static_cast<std::size_t>(well.target)] = targetType->second;
    }
    const auto efficiency = c.targetEfficiency.find(r.target);
    // Once a target has an efficiency, later values are neither used nor parsed. A written 95
    // becomes 1.95 through efficiencyOf.
    if (efficiency != c.targetEfficiency.end() &&
        list.targetEfficiency[static_cast<std::size_t>(well.target)] == 0.0) {
      const std::string& text = efficiency->second;
      double written = 0.0, e = 0.0;
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), written);
      if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
          !efficiencyOf(written, e)) {
        return fail(0, text,
                    "target " + quote(r.target) + " has the amplification efficiency " +
                        quote(text) + "; expected E (1 to 3, as 1.95) or a percentage (10 to 200)");
      }
      list.targetEfficiency[static_cast<std::size_t>(well.target)] = e;
      list.targetEfficiencyFile[static_cast<std::size_t>(well.target)] = fileIndex;
    }
    // Controls are kept as wells without a sample: their names do not enter list.samples, and
    // file.targets is not marked for them.
    if (!ofSample) {
      well.sample = -1;
      list.wells.push_back(well);
      continue;
    }
    anySample = true;
    // Needs the target indexed first, since it sizes file.targets by list.targets and marks this
    // one. It also grows sampleGroup, so the index s below is in range.
    well.sample = addSampleWell(list, file, samples, r.sample, well.target);
    list.wells.push_back(well);
    if (groupProperty.empty()) continue;
    const int sampleLine = c.sampleLine[r.sample];
    std::string group;
    if (!groupOf(r.sample, group)) {
      return fail(sampleLine, r.sample,
                  "sample " + quote(r.sample) + " has no annotation " + quote(groupProperty) +
                      " (--group-column); the samples' annotations are " + properties);
    }
    if (group.empty()) {
      return fail(sampleLine, r.sample,
                  "the group of sample " + quote(r.sample) + " (its annotation " +
                      quote(groupProperty) + ") is empty");
    }
    const auto s = static_cast<std::size_t>(well.sample);
    // An empty entry means no group yet, which is why an empty group is refused above. Later wells
    // of the sample, in this file or another, have to agree: "control" followed by "treated" is an
    // error.
    if (list.sampleGroup[s].empty()) {
      list.sampleGroup[s] = group;
      list.sampleGroupLine[s] = sampleLine;
      list.sampleGroupFile[s] = fileIndex;
    } else if (list.sampleGroup[s] != group) {
      const int knownFile = list.sampleGroupFile[s];
      const std::string where = knownFile == fileIndex
                                    ? ""
                                    : " of " + list.files[static_cast<std::size_t>(knownFile)].name;
      return fail(sampleLine, group,
                  "sample " + quote(r.sample) + " is in group " + quote(group) + " here and in " +
                      quote(list.sampleGroup[s]) + " at line " +
                      std::to_string(list.sampleGroupLine[s]) + where + "; a sample has one group");
    }
  }
  // A control may have added a target after the last sample well; the flags grow to match, with 0
  // for a target no sample well of this file measured.
  file.targets.resize(list.targets.size(), 0);
  if (!anySample) {
    error.message = "no sample wells: every reaction is a control, excluded or without data";
    return false;
  }
  error = TableError{};
  return true;
}

}  // namespace normscan
