#include "site/download.hpp"

#include <memory>

#include <openssl/evp.h>

#include "core/blocking_pool.hpp"
#include "core/config.hpp"
#include "core/file.hpp"
#include "core/version.hpp"

namespace velmora {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(64, '0');
    for (unsigned i = 0; i < 32; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
    return out;
}

net::awaitable<http::Response> download_handler(const http::Request&) {
    // Read per request, so the offered file can be changed without a restart.
    // Set but empty is used as it is (and fails to open).
    const std::string path = config::env_var("VELMORA_BINARY_PATH").value_or(std::string(DEFAULT_BINARY_PATH));

    // nullopt outside: the task threw; nullopt inside: the file was unreadable.
    // Named, not a temporary inside co_await: see BlockingPool::run.
    auto task = [path] { return read_whole_file(path); };
    std::optional<std::optional<std::string>> read = co_await blocking_pool().run(std::move(task));
    if (!read || !*read) co_return http::Response::empty(404);

    auto bytes = std::make_shared<const std::string>(std::move(**read));
    // Hashed from the very buffer that is sent, so the digest always
    // describes this response's body.
    std::string digest = sha256_hex(*bytes);
    if (digest.empty()) co_return http::Response::empty(404);

    http::Response r;
    r.headers.reserve(5);
    r.headers.add("content-type", "application/octet-stream");
    r.headers.add("content-disposition", "attachment; filename=\"" + std::string(PROGRAM_NAME) + "\"");
    r.headers.add("x-binary-sha256", std::move(digest));
    r.headers.add("x-binary-version", std::string(SERVER_VERSION));
    r.headers.add("x-binary-license", std::string(BINARY_LICENSE));
    r.body = http::SharedBody{std::move(bytes)};
    co_return r;
}

}  // namespace velmora
