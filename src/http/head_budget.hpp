// What HTTP/2 peers make the whole process hold: request heads before
// handlers take them, and answers from a complete request until its stream
// closes. Each connection bounds its own share, but a few hundred
// connections each holding theirs (unfinished heads, or answers their closed
// windows keep from leaving) would still make the process hold gigabytes;
// a budget caps their sum. Past it a new stream is refused (REFUSED_STREAM,
// which a client may retry), and the workers end the connections holding
// the most (see Server::Worker).
#pragma once

#include <cstddef>

#include "http/process_budget.hpp"

namespace velmora::http {

// A few hundred connections of heads at HTTP/2's 64 KiB each: well past
// what any browser sends, far below what would strain the host.
using HeadBudget = ProcessBudget<(64u << 20), struct HeadsTag>;
// Held answers, each charged what it costs to keep (see http2.cpp's
// held_answer_cost): 16 MiB is some 6,000 answers held at once, a hundred
// times what a browser loading the page and its assets over one connection
// holds, and with the connections' own memory (about 30 KiB each while
// they hold answers) keeps a thousand peers that hold every answer they
// may ask for within 64 MiB.
using AnswerBudget = ProcessBudget<(16u << 20), struct AnswersTag>;

}  // namespace velmora::http
