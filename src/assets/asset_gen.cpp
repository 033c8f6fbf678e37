// Build-time generator, run on the build machine before the server compiles.
//
//   asset-gen assets <asset folder> <output folder> <facts file>
//       Compresses every regular file under the folder (dot-files included)
//       to raw DEFLATE, hashes it, reads its times, and writes
//       asset_table.cpp (the sorted rows) and asset_blobs.S (which .incbin's
//       each compressed blob from <output folder>/blobs/). A text document's
//       {{fact}} placeholders are filled from the owner's facts first.
//   asset-gen documents <asset folder> <output folder> <facts file>
//       Writes each text document of the folder, filled, under the output
//       folder: the copies the program embeds as plain text and the document
//       tests read.
//   asset-gen owner-header <facts file> <output file>
//       Writes the facts as C++ constants for the page.
//   asset-gen fill <facts file> <template> <output file>
//       Fills one template outside the asset folder (the page script).
//   asset-gen facts <facts file>
//       Prints every fact, stored and derived, as one JSON object by dotted
//       key: what the leftover check looks for in a served site.
//   asset-gen media-types <mime.types> <output file>
//       Turns the system's extension table into a sorted constant table.
//
// Blobs go through the assembler so that megabytes of photographs never
// become C++ array literals.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "assets/owner_facts.hpp"

namespace fs = std::filesystem;

namespace {

struct Row {
    std::string name;  // relative, "/"-separated
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::array<unsigned char, 32> sha256{};
    std::optional<std::uint64_t> modified_at;
    std::optional<std::uint64_t> created_at;
    fs::path blob;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) fail("cannot read " + path.string());
    return std::move(out).str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write " + path.string());
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32)
        fail("SHA-256 failed");
    return digest;
}

// One raw DEFLATE stream (negative window bits: no zlib or gzip wrapper).
std::string deflate_raw(std::string_view input) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
    std::string out(deflateBound(&zs, input.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) fail("deflate did not finish");
    return out;
}

// Whole seconds since the epoch, absent when the file system does not
// report the time (or reports one before the epoch).
void read_times(const fs::path& path, Row& row) {
    struct statx stx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &stx) != 0)
        fail("statx failed on " + path.string());
    if ((stx.stx_mask & STATX_MTIME) && stx.stx_mtime.tv_sec >= 0)
        row.modified_at = static_cast<std::uint64_t>(stx.stx_mtime.tv_sec);
    if ((stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec >= 0)
        row.created_at = static_cast<std::uint64_t>(stx.stx_btime.tv_sec);
}

bool byte_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    int c = std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
}

// A C++ string literal for arbitrary bytes. Octal escapes stop after three
// digits, unlike hex escapes, so a following digit cannot join them.
std::string cpp_literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string asm_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string optional_text(const std::optional<std::uint64_t>& v) {
    return v ? "std::uint64_t{" + std::to_string(*v) + "}" : "std::nullopt";
}

// The bytes a file is served as: a text document with its facts filled in,
// any other file as it stands.
std::string served_content(const fs::path& folder, const std::string& name, const velmora::owner_facts::Facts& facts) {
    const fs::path source = folder / name;
    std::string content = read_file(source);
    if (!velmora::owner_facts::is_template(source)) return content;
    return velmora::owner_facts::fill(content, facts, velmora::owner_facts::escape_for(source), "assets/" + name);
}

// Writes only when the bytes differ, so that an unchanged document does not
// rebuild what embeds it.
void write_if_changed(const fs::path& path, const std::string& content) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && read_file(path) == content) return;
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

int generate_documents(const fs::path& folder, const fs::path& out_dir, const fs::path& facts_file) {
    const auto facts = velmora::owner_facts::load(facts_file);
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || !velmora::owner_facts::is_template(entry.path())) continue;
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        write_if_changed(out_dir / name, served_content(folder, name, facts));
        ++count;
    }
    std::cout << "documents: " << count << " filled from " << facts_file.string() << "\n";
    return 0;
}

int generate_owner_header(const fs::path& facts_file, const fs::path& out_file) {
    const auto facts = velmora::owner_facts::load(facts_file);
    write_if_changed(out_file, velmora::owner_facts::header(facts, facts_file.filename().string()));
    return 0;
}

int fill_one(const fs::path& facts_file, const fs::path& template_file, const fs::path& out_file) {
    const auto facts = velmora::owner_facts::load(facts_file);
    write_if_changed(out_file, velmora::owner_facts::fill(read_file(template_file), facts,
                                                          velmora::owner_facts::escape_for(template_file),
                                                          template_file.filename().string()));
    return 0;
}

int print_facts(const fs::path& facts_file) {
    std::cout << nlohmann::json(velmora::owner_facts::load(facts_file)).dump(2) << "\n";
    return 0;
}

int generate_assets(const fs::path& folder, const fs::path& out_dir, const fs::path& facts_file) {
    const auto facts = velmora::owner_facts::load(facts_file);
    const fs::path blob_dir = out_dir / "blobs";
    fs::create_directories(blob_dir);
    // A removed asset must not leave its old blob behind.
    for (const auto& e : fs::directory_iterator(blob_dir)) fs::remove(e.path());

    std::vector<Row> rows;
    // Dot-files and dot-folders are walked like any other (.well-known).
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        Row row;
        row.name = entry.path().lexically_relative(folder).generic_string();
        rows.push_back(std::move(row));
    }
    if (rows.empty()) fail("no files under " + folder.string());
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return byte_less(a.name, b.name); });

    std::uint64_t total = 0, total_compressed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        const fs::path source = folder / row.name;
        const std::string content = served_content(folder, row.name, facts);
        const std::string compressed = deflate_raw(content);
        row.size = content.size();
        row.compressed_size = compressed.size();
        row.sha256 = sha256(content);
        read_times(source, row);
        row.blob = blob_dir / (std::to_string(i) + ".deflate");
        write_file(row.blob, compressed);
        total += row.size;
        total_compressed += row.compressed_size;
    }

    std::string s = "\t.section .rodata.velmora_assets,\"a\"\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string sym = "velmora_asset_" + std::to_string(i);
        s += "\t.global " + sym + "\n\t.type " + sym + ", @object\n" + sym + ":\n\t.incbin " +
             asm_string(fs::absolute(rows[i].blob).string()) + "\n\t.size " + sym + ", " +
             std::to_string(rows[i].compressed_size) + "\n";
    }
    s += "\t.section .note.GNU-stack,\"\",@progbits\n";
    write_file(out_dir / "asset_blobs.S", s);

    std::string t =
        "// Generated at build time from the asset folder; do not edit.\n"
        "#include \"assets/asset_table.hpp\"\n\n"
        "extern \"C\" {\n";
    for (std::size_t i = 0; i < rows.size(); ++i)
        t += "extern const unsigned char velmora_asset_" + std::to_string(i) + "[];\n";
    t += "}\n\nnamespace velmora::assets_detail {\n\nconstinit const AssetEntry ASSET_ROWS[] = {\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        t += "    {std::string_view{" + cpp_literal(r.name) + ", " + std::to_string(r.name.size()) +
             "}, velmora_asset_" + std::to_string(i) + ", " + std::to_string(r.compressed_size) + ", " +
             std::to_string(r.size) + ",\n     {";
        for (std::size_t b = 0; b < r.sha256.size(); ++b) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%s0x%02x", b ? ", " : "", r.sha256[b]);
            t += buf;
        }
        t += "},\n     " + optional_text(r.modified_at) + ", " + optional_text(r.created_at) + "},\n";
    }
    t += "};\n\nconst std::size_t ASSET_ROW_COUNT = " + std::to_string(rows.size()) +
         ";\n\nconstinit AssetSlot ASSET_SLOTS[" + std::to_string(rows.size()) +
         "];\n\n}  // namespace velmora::assets_detail\n";
    write_file(out_dir / "asset_table.cpp", t);

    std::cout << "asset store: " << rows.size() << " files, " << total << " bytes, " << total_compressed
              << " bytes compressed\n";
    return 0;
}

// /etc/mime.types: "type ext ext ...", '#' comments. Extensions are
// lower-cased for case-insensitive lookup; where one appears on several
// lines the first line wins.
int generate_media_types(const fs::path& table, const fs::path& out_file) {
    std::istringstream in(read_file(table));
    std::map<std::string, std::string, decltype(&byte_less)> types(&byte_less);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type, ext;
        if (!(words >> type)) continue;
        while (words >> ext) {
            // The lookup takes the text after the last dot, so an
            // extension with a dot in it ("pcf.Z") could never match.
            if (ext.find('.') != std::string::npos) continue;
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            types.emplace(ext, type);
        }
    }
    if (types.empty()) fail("no extensions in " + table.string());

    std::string t = "// Generated at build time from " + table.string() +
                    "; do not edit.\n#include \"assets/media_type_table.hpp\"\n\n"
                    "namespace velmora::assets_detail {\n\nconstinit const MediaTypeRow MEDIA_TYPES[] = {\n";
    for (const auto& [ext, type] : types) t += "    {" + cpp_literal(ext) + ", " + cpp_literal(type) + "},\n";
    t += "};\n\nconst std::size_t MEDIA_TYPE_COUNT = " + std::to_string(types.size()) +
         ";\n\n}  // namespace velmora::assets_detail\n";
    write_file(out_file, t);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string_view mode = argc > 1 ? argv[1] : "";
        if (argc == 5 && mode == "assets") return generate_assets(argv[2], argv[3], argv[4]);
        if (argc == 5 && mode == "documents") return generate_documents(argv[2], argv[3], argv[4]);
        if (argc == 5 && mode == "fill") return fill_one(argv[2], argv[3], argv[4]);
        if (argc == 3 && mode == "facts") return print_facts(argv[2]);
        if (argc == 4 && mode == "owner-header") return generate_owner_header(argv[2], argv[3]);
        if (argc == 4 && mode == "media-types") return generate_media_types(argv[2], argv[3]);
        std::cerr << "usage: asset-gen assets <folder> <out-dir> <facts.json> | documents <folder> <out-dir> "
                     "<facts.json> | owner-header <facts.json> <out.hpp> | fill <facts.json> <template> <out> | facts "
                     "<facts.json> | media-types "
                     "<mime.types> <out.cpp>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "asset-gen: " << e.what() << "\n";
        return 1;
    }
}
