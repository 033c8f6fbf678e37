// Compressed forms of bytes that never change while the process runs (the
// fixed documents, the text assets): each coding is made once, at the
// encoder's best setting since it is paid once, on the blocking pool (in the
// background from start-up, or at first demand), and every later answer
// borrows it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace velmora::compression {

class CompressedOnce : public std::enable_shared_from_this<CompressedOnce> {
public:
    // `plain` must outlive this object. Made shared: a form being made on the
    // blocking pool keeps its share.
    static std::shared_ptr<CompressedOnce> create(std::string_view plain) {
        return std::shared_ptr<CompressedOnce>(new CompressedOnce(plain));
    }
    CompressedOnce(const CompressedOnce&) = delete;
    CompressedOnce& operator=(const CompressedOnce&) = delete;

    // The bytes in `encoding` (gzip or Brotli) when that form is ready;
    // until then nullopt, and the first call has it made on the blocking
    // pool. Always nullopt for identity.
    std::optional<http::Body> get(http::Encoding encoding);

    // Makes every form that is neither made nor being made, on this thread.
    void make_all();

private:
    explicit CompressedOnce(std::string_view plain) : plain_(plain) {}

    enum class State { absent, pending, ready, failed };
    struct Form {
        std::atomic<State> state{State::absent};
        std::string bytes;  // written once, before `state` becomes ready
    };

    Form* form_for(http::Encoding encoding);
    void make(Form& form, bool gzip);

    std::string_view plain_;
    Form gzip_;
    Form br_;
};

// Sets `response.encoded` to answer from `forms`. The forms borrow their
// bytes to the answer: whoever holds `forms` must keep it until the server
// has drained (a route table or a store entry does). The answer refers to
// them by address, which a std::function keeps without an allocation.
void answer_from(CompressedOnce& forms, http::Response& response);

}  // namespace velmora::compression
