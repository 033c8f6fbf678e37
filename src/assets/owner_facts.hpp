// The owner's facts file, read on the build machine: its strict reader, the
// forms derived from what it stores, and the filling of the site documents'
// placeholders ({{group.key}}). Used by the build-time generator only; the
// program itself sees the facts as the constants it writes out.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::owner_facts {

// A fault in the facts file or in a template, with the file and the line.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every fact by its dotted key ("person.given_name"), the stored ones and the
// derived ones.
using Facts = std::map<std::string, std::string, std::less<>>;

// Parses the facts file: every key the schema names must be there, no other
// key may be, and each value must have its kind's form. Throws Error naming
// the file, the line and the key.
Facts parse(std::string_view text, const std::string& file_name);
Facts load(const std::filesystem::path& file);

// How a fact is written into a document of a given kind.
// A script's strings may be single- or double-quoted and stand inline in the
// page, so there quotes, backslashes and "<" are all escaped.
enum class Escape { none, json, xml, script };
Escape escape_for(const std::filesystem::path& file);
// True for the files whose placeholders are filled (the text documents).
bool is_template(const std::filesystem::path& file);

// Replaces every {{key}} in the text by the fact, escaped for the document's
// kind. A key the facts do not hold, or a "{{" that does not close, throws
// Error with the template's name and line.
std::string fill(std::string_view text, const Facts& facts, Escape escape, const std::string& template_name);

// The C++ header of the facts: a constant and a literal macro per key.
std::string header(const Facts& facts, const std::string& source_name);

}  // namespace velmora::owner_facts
