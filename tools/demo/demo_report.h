// What every part of the demo prints, one way: its heading, a section title, one line per step it
// checks, and its last line, which says whether every step held (the part's exit status says the
// same). Also the kick trace as a program reads it: the file LMC_KICK_TRACE names, kick by kick.
#ifndef TOOLS_DEMO_DEMO_REPORT_H
#define TOOLS_DEMO_DEMO_REPORT_H

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace demo {

inline int& Failures() {
    static int failures = 0;
    return failures;
}

// "== deliverable: what the part shows ==".
inline void Heading(const char* deliverable, const char* what) {
    std::printf("== %s: %s ==\n", deliverable, what);
}

inline void Section(const char* title) { std::printf("\n%s:\n", title); }

// One checked step: "  [ ok ] text" or "  [FAIL] text". Returns ok.
inline bool Check(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline bool Check(bool ok, const char* format, ...) {
    std::printf("  [%s] ", ok ? " ok " : "FAIL");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    if (!ok) ++Failures();
    return ok;
}

// The part's last line and exit status.
inline int Finish(const char* deliverable) {
    if (Failures() == 0) {
        std::printf("\n%s: every step held\n", deliverable);
        return 0;
    }
    std::printf("\n%s: FAILED (%d step(s))\n", deliverable, Failures());
    return 1;
}

inline std::string Hex(const unsigned char* bytes, size_t count) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// A path as the reader of the demo knows it: relative to the checkout the demo was built from
// (DEMO_CHECKOUT) when it lies inside it, else as it is.
inline std::string Shown(const std::string& path) {
    const std::string checkout = std::string(DEMO_CHECKOUT) + "/";
    return path.compare(0, checkout.size(), checkout) == 0 ? path.substr(checkout.size()) : path;
}

// A text the API hands out, without the spaces around it (a version string may end in one).
inline std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One kick of the trace: its first line ("kick N CALL on KIND context M") and the lines under it.
struct TracedKick {
    std::string call;
    std::string text;
};

// The kick trace of this process. The services write every kick to the file LMC_KICK_TRACE names
// when the kick is made; unless the environment names one already, the demo names a file of its
// own before its first GPU call and removes it at the end.
class KickTrace {
public:
    explicit KickTrace(const char* program) {
        const char* named = std::getenv("LMC_KICK_TRACE");
        if (named && *named) {
            path_ = named;
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + program + "_kicks_" + std::to_string(getpid()) +
                ".txt";
        std::remove(path_.c_str());
        setenv("LMC_KICK_TRACE", path_.c_str(), 1);
        own_ = true;
    }
    ~KickTrace() {
        if (own_) std::remove(path_.c_str());
    }
    KickTrace(const KickTrace&) = delete;
    KickTrace& operator=(const KickTrace&) = delete;

    // Where the kicks made from now on begin.
    size_t Mark() const { return Text().size(); }
    // The kicks written after a mark, in order.
    std::vector<TracedKick> KicksSince(size_t mark) const {
        std::vector<TracedKick> kicks;
        std::istringstream in(Text().substr(mark));
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 5, "kick ") == 0) {
                std::istringstream words(line);
                std::string kick, seq, call;
                words >> kick >> seq >> call;
                kicks.push_back({call, ""});
            }
            if (!kicks.empty()) kicks.back().text += line + "\n";
        }
        return kicks;
    }

private:
    std::string Text() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string path_;
    bool own_ = false;
};

// Prints a line after an indent; a line longer than the width goes on in lines of its own, indented
// four more than its start. A note the trace sets off by two spaces ("  groups 2 x 2 x 1") is
// kept on one line.
inline void PrintWrapped(const std::string& indent, const std::string& line) {
    constexpr size_t kWidth = 110;
    const size_t start = line.find_first_not_of(' ');
    const std::string more(indent.size() + (start == std::string::npos ? 0 : start) + 4, ' ');
    // The pieces a line may be cut between: single words, and each note whole.
    std::vector<std::string> pieces;
    const size_t note = start == std::string::npos ? std::string::npos : line.find("  ", start);
    std::istringstream words(line.substr(0, note));
    for (std::string word; words >> word;) pieces.push_back(word);
    for (size_t at = note; at != std::string::npos;) {
        const size_t from = line.find_first_not_of(' ', at);
        if (from == std::string::npos) break;
        at = line.find("  ", from);
        pieces.push_back(" " + line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    }
    std::string out = indent + line.substr(0, start == std::string::npos ? line.size() : start);
    bool first = true;
    for (const std::string& piece : pieces) {
        if (!first && out.size() + 1 + piece.size() > kWidth && out.size() > more.size()) {
            std::printf("%s\n", out.c_str());
            out = more + (piece[0] == ' ' ? piece.substr(1) : piece);
            continue;
        }
        out += (first ? "" : " ") + piece;
        first = false;
    }
    std::printf("%s\n", out.c_str());
}

// A trace line as the demo shows it: the names and device addresses a driver engineer reads,
// without the raw words the trace file also holds. A stream item keeps its address, its name and
// its notes ("groups 2 x 2 x 1", "link -> ..."); the words at an address a stream item points at
// keep the address (and, for state words, how many there are); the TA record's arrays ("pbe",
// "background", "spm", "clear colours") are left out (empty result).
inline std::string Named(const std::string& line) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return line;
    for (const char* array : {"pbe ", "background ", "spm ", "clear colours "}) {
        if (line.compare(start, std::strlen(array), array) == 0) return "";
    }
    // Each " xxxxxxxx" (a space and eight hex digits, ending the line or followed by a space) goes.
    std::string out;
    size_t dropped = 0;
    for (size_t at = 0; at < line.size();) {
        const bool word = line[at] == ' ' && at + 9 <= line.size() &&
                          line.find_first_not_of("0123456789abcdef", at + 1) >= at + 9 &&
                          (at + 9 == line.size() || line[at + 9] == ' ');
        if (word) {
            ++dropped;
            at += 9;
            continue;
        }
        out += line[at++];
    }
    // "state words at 0x1000029200: ..." keeps the address and the count of words the update loads;
    // a program's first words ("uniform program code at 0x...: ...") keep the address.
    if (dropped > 0 && out.back() == ':' && out.find(" at 0x") != std::string::npos) {
        out.pop_back();
        if (line.compare(start, 12, "state words ") == 0) {
            out += " (" + std::to_string(dropped) + (dropped == 1 ? " word)" : " words)");
        }
    }
    return out;
}

// Prints a kick indented under the part's lines, as Named shows its lines.
inline void PrintKick(const TracedKick& kick) {
    std::istringstream in(kick.text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string named = Named(line);
        if (!named.empty()) PrintWrapped("    ", named);
    }
}

}  // namespace demo

#endif
