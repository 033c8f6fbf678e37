#include "assets/owner_facts.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::owner_facts {

namespace {

enum class Kind {
    text,      // one line of prose: a name, a number as written
    capitals,  // the capitalised form of the key just before it
    slug,      // lower-case letters, digits and hyphens
    email,
    phone,  // display form: "+", then groups of digits between single spaces
    digits,
    origin,     // "https://" and a host, nothing after it
    url,        // an https address
    time_zone,  // a name of the time zone database, "Africa/Algiers"
};

struct Field {
    std::string_view key;
    Kind kind;
};

// Every stored fact. The forms the documents need beside these (the full
// name, the dialable number, a link's label) are derived below, so that a
// fact is written once.
constexpr std::array<Field, 43> SCHEMA{{
    {"person.given_name", Kind::text},
    {"person.given_name_capitals", Kind::capitals},
    {"person.family_name", Kind::text},
    {"person.family_name_capitals", Kind::capitals},
    {"person.given_name_arabic", Kind::text},
    {"person.family_name_arabic", Kind::text},
    {"person.slug", Kind::slug},
    {"person.name_misspellings", Kind::text},
    {"contact.email", Kind::email},
    {"contact.security_email", Kind::email},
    {"contact.phone", Kind::phone},
    {"address.city", Kind::text},
    {"address.city_french", Kind::text},
    {"address.city_arabic", Kind::text},
    {"address.time_zone", Kind::time_zone},
    {"company.name", Kind::text},
    {"company.legal_form", Kind::text},
    {"company.registration", Kind::text},
    {"company.tax_id", Kind::digits},
    {"company.duns", Kind::digits},
    {"origins.site", Kind::origin},
    {"origins.company", Kind::origin},
    {"statistics.certificate_platform", Kind::text},
    {"products.souk_pilot", Kind::origin},
    {"products.medina_maps", Kind::origin},
    {"products.kasbah_pay", Kind::origin},
    {"products.nakhla_learn", Kind::origin},
    {"products.sahel_grid", Kind::origin},
    {"products.atlas_desk", Kind::origin},
    {"partners.investor", Kind::text},
    {"partners.cloud", Kind::text},
    {"partners.university", Kind::text},
    {"partners.bank", Kind::text},
    {"partners.incubator", Kind::text},
    {"partners.type_foundry", Kind::text},
    {"partners.award", Kind::text},
    {"links.code", Kind::url},
    {"links.social", Kind::url},
    {"links.fediverse", Kind::url},
    {"links.talks", Kind::url},
    {"links.notes", Kind::url},
    {"links.directory", Kind::url},
    {"links.source_repository", Kind::url},
}};

// Where a key is written, for the message: the line of `"key"` after the
// line of its group, or of the group when the key is missing.
std::size_t line_at(std::string_view text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// The nth writing counts, for a key given twice.
std::size_t line_of(std::string_view text, std::string_view dotted, int nth = 1) {
    const std::size_t dot = dotted.find('.');
    const std::string group = "\"" + std::string(dotted.substr(0, dot)) + "\"";
    std::size_t at = text.find(group);
    if (at == std::string_view::npos) return 1;
    // A group given twice was seen twice, so its second writing exists.
    if (dot == std::string_view::npos) return line_at(text, nth > 1 ? text.find(group, at + 1) : at);
    const std::string key = "\"" + std::string(dotted.substr(dot + 1)) + "\"";
    std::size_t key_at = text.find(key, at + group.size());
    for (int n = 1; n < nth && key_at != std::string_view::npos; ++n) key_at = text.find(key, key_at + 1);
    return line_at(text, key_at == std::string_view::npos ? at : key_at);
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Why a value does not have its kind's form, or nothing.
std::string malformed(const Field& field, const std::string& value, const Facts& so_far) {
    if (value.empty()) return "is empty";
    if (has_control(value)) return "holds a control character";
    if (value.front() == ' ' || value.back() == ' ') return "starts or ends with a space";
    if (value.find("{{") != std::string::npos || value.find("}}") != std::string::npos)
        return "holds a placeholder brace pair";
    const auto fits = [&](const char* pattern) { return std::regex_match(value, std::regex(pattern)); };
    switch (field.kind) {
    case Kind::text: return {};
    case Kind::capitals: {
        // The key before it names the form in ordinary case.
        const std::string plain_key(field.key.substr(0, field.key.size() - std::string_view("_capitals").size()));
        const auto plain = so_far.find(plain_key);
        if (plain == so_far.end()) return {};
        if (ascii_upper(value) != value || ascii_upper(plain->second) != value)
            return "is not " + plain_key + " in capitals (\"" + ascii_upper(plain->second) + "\")";
        return {};
    }
    case Kind::slug:
        return fits("[a-z0-9]+(-[a-z0-9]+)*") ? "" : "is not lower-case letters and digits joined by hyphens";
    case Kind::email: return fits("[^@\\s\"<>]+@[a-z0-9-]+(\\.[a-z0-9-]+)+") ? "" : "is not an e-mail address";
    case Kind::phone: return fits("\\+[0-9]+( [0-9]+)+") ? "" : "is not a number written \"+44 20 7946 0000\"";
    case Kind::digits: return fits("[0-9]+") ? "" : "is not digits only";
    case Kind::origin:
        return fits("https://[a-z0-9-]+(\\.[a-z0-9-]+)+") ? "" : "is not \"https://\" and a host (no port, no slash)";
    case Kind::time_zone:
        return fits("[A-Z][A-Za-z_]*(/[A-Z][A-Za-z0-9_+-]*)+") ? "" : "is not a time zone name (\"Africa/Algiers\")";
    case Kind::url: return fits("https://[a-z0-9-]+(\\.[a-z0-9-]+)+(/[^\\s\"<>{}]*)?") ? "" : "is not an https address";
    }
    return {};
}

std::string replace_all(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

std::string without_char(std::string s, char c) {
    s.erase(std::remove(s.begin(), s.end(), c), s.end());
    return s;
}

void derive(Facts& f) {
    const auto& given = f["person.given_name"];
    const auto& family = f["person.family_name"];
    f["person.name"] = given + " " + family;
    f["person.name_family_first"] = family + " " + given;
    f["person.name_capitals"] = f["person.given_name_capitals"] + " " + f["person.family_name_capitals"];
    f["person.name_legal"] = f["person.family_name_capitals"] + " " + given;
    f["person.name_arabic"] = f["person.given_name_arabic"] + " " + f["person.family_name_arabic"];
    f["person.name_arabic_family_first"] = f["person.family_name_arabic"] + " " + f["person.given_name_arabic"];
    f["person.model_name"] = replace_all(f["person.slug"], '-', '_');
    // The favicon's letter: the first character of the capitalised given name.
    const std::string& caps = f["person.given_name_capitals"];
    std::size_t n = 1;
    while (n < caps.size() && (static_cast<unsigned char>(caps[n]) & 0xc0) == 0x80) ++n;
    f["person.initial"] = caps.substr(0, n);
    f["contact.phone_dial"] = without_char(f["contact.phone"], ' ');
    f["contact.phone_hyphens"] = replace_all(f["contact.phone"], ' ', '-');
    const std::string scheme = "https://";
    f["origins.site_host"] = f["origins.site"].substr(scheme.size());
    // The products live under the company's host ("ledger." and it).
    f["origins.company_host"] = f["origins.company"].substr(scheme.size());
    f["company.legal_name"] = f["company.name"] + " " + f["company.legal_form"];
    // Each product of its own host, also as the host its card shows.
    for (const Field& field : SCHEMA)
        if (field.key.starts_with("products."))
            f[std::string(field.key) + "_host"] = f[std::string(field.key)].substr(scheme.size());
    for (const char* link : {"code", "social", "fediverse", "talks", "notes", "directory", "source_repository"}) {
        const std::string url = f[std::string("links.") + link];
        f[std::string("links.") + link + "_label"] = url.substr(scheme.size());
    }
    const std::string code = f["links.code_label"];
    f["links.code_host"] = code.substr(0, code.find('/'));
    const std::string repo = f["links.source_repository_label"];
    const std::size_t slash = repo.find('/');
    f["links.source_repository_path"] = slash == std::string::npos ? std::string() : repo.substr(slash + 1);
}

}  // namespace

Facts parse(std::string_view text, const std::string& file_name) {
    const auto where = [&](std::size_t line) { return file_name + ":" + std::to_string(line) + ": "; };
    // JSON keeps the last of two equal keys; in a file edited by hand the
    // other one is a stale fact, so a key given twice is refused.
    std::vector<std::set<std::string>> seen;
    std::string group, twice;
    const nlohmann::json::parser_callback_t track = [&](int, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) seen.emplace_back();
        if (event == E::object_end) seen.pop_back();
        if (event == E::key && !seen.empty()) {
            const std::string key = parsed.get<std::string>();
            if (seen.size() == 1) group = key;
            if (!seen.back().insert(key).second && twice.empty()) twice = seen.size() == 1 ? key : group + "." + key;
        }
        return true;
    };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text, track);
    } catch (const nlohmann::json::parse_error& e) {
        throw Error(where(line_at(text, e.byte ? e.byte - 1 : 0)) + "not valid JSON: " + e.what());
    }
    if (!twice.empty()) throw Error(where(line_of(text, twice, 2)) + twice + ": given twice");
    if (!doc.is_object()) throw Error(where(1) + "the facts must be one JSON object of groups");

    Facts facts;
    for (const auto& [group, members] : doc.items()) {
        if (!members.is_object())
            throw Error(where(line_of(text, group)) + group + ": a group must be an object of facts");
        for (const auto& [key, value] : members.items()) {
            const std::string dotted = group + "." + key;
            const auto field =
                std::find_if(SCHEMA.begin(), SCHEMA.end(), [&](const Field& f) { return f.key == dotted; });
            if (field == SCHEMA.end()) throw Error(where(line_of(text, dotted)) + dotted + ": unknown key");
            if (!value.is_string()) throw Error(where(line_of(text, dotted)) + dotted + ": must be a string");
            facts[dotted] = value.get<std::string>();
        }
    }
    for (const Field& field : SCHEMA) {
        const auto it = facts.find(field.key);
        if (it == facts.end()) throw Error(where(line_of(text, field.key)) + std::string(field.key) + ": missing key");
        const std::string why = malformed(field, it->second, facts);
        if (!why.empty())
            throw Error(where(line_of(text, field.key)) + std::string(field.key) + ": \"" + it->second + "\" " + why);
    }
    derive(facts);
    return facts;
}

Facts load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(file.string() + ": cannot open the owner's facts file");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), file.string());
}

Escape escape_for(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".json" || ext == ".jsonld" || ext == ".webmanifest") return Escape::json;
    if (ext == ".js") return Escape::script;
    if (ext == ".xml" || ext == ".svg") return Escape::xml;
    return Escape::none;
}

bool is_template(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".txt" || ext == ".json" || ext == ".jsonld" || ext == ".webmanifest" || ext == ".xml" ||
           ext == ".svg" || ext == ".js";
}

namespace {

void append_escaped(std::string& out, std::string_view value, Escape escape) {
    for (const char c : value) {
        switch (escape) {
        case Escape::none: out += c; break;
        case Escape::json:
            if (c == '"' || c == '\\') out += '\\';
            out += c;
            break;
        case Escape::script:
            if (c == '<') {
                out += "\\u003c";
                break;
            }
            if (c == '"' || c == '\\' || c == '\'') out += '\\';
            out += c;
            break;
        case Escape::xml:
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
            }
            break;
        }
    }
}

}  // namespace

std::string fill(std::string_view text, const Facts& facts, Escape escape, const std::string& template_name) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("{{", at);
        out.append(text.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at));
        if (open == std::string_view::npos) break;
        const std::string where = template_name + ":" + std::to_string(line_at(text, open)) + ": ";
        const std::size_t close = text.find("}}", open + 2);
        const std::size_t line_end = text.find('\n', open);
        if (close == std::string_view::npos || (line_end != std::string_view::npos && close > line_end))
            throw Error(where + "\"{{\" without \"}}\" on the same line");
        const std::string_view key = text.substr(open + 2, close - open - 2);
        const auto fact = facts.find(key);
        if (fact == facts.end())
            throw Error(where + "{{" + std::string(key) + "}} is not a fact of the owner's facts file");
        append_escaped(out, fact->second, escape);
        at = close + 2;
    }
    return out;
}

namespace {

std::string cpp_literal(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string upper_identifier(std::string_view key) {
    std::string out = ascii_upper(key);
    std::replace(out.begin(), out.end(), '.', '_');
    return out;
}

}  // namespace

std::string header(const Facts& facts, const std::string& source_name) {
    std::string h = "// Generated at build time from " + source_name +
                    "; do not edit: change the facts file.\n"
                    "#pragma once\n\n#include <string_view>\n\n"
                    "// Each fact as a string literal, for texts that join it to their own\n"
                    "// words at compile time, and as a constant below.\n";
    for (const auto& [key, value] : facts)
        h += "#define VELMORA_OWNER_" + upper_identifier(key) + " " + cpp_literal(value) + "\n";
    h += "\nnamespace velmora::owner {\n\n";
    for (const auto& [key, value] : facts)
        h += "inline constexpr std::string_view " + upper_identifier(key) + " = VELMORA_OWNER_" +
             upper_identifier(key) + ";\n";
    h += "\n}  // namespace velmora::owner\n";
    return h;
}

}  // namespace velmora::owner_facts
