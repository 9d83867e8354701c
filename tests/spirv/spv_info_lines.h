// The driver log's information lines while one of these lives: the debug level is set to let
// them through (2) and the capture emptied; the texts of the messages (without the header record
// of each) are read back in order.
#ifndef TESTS_SPIRV_SPV_INFO_LINES_H
#define TESTS_SPIRV_SPV_INFO_LINES_H

#include <string>
#include <vector>

#include "android_test.h"
#include "util/log.h"

namespace spvtest {

class InfoLines {
public:
    InfoLines() : saved_(VeskGetDebugLevel())
    {
        VeskSetDebugLevel(VESK_LOG_LEVEL_INFO);
        AndroidLogSetEcho(false);
        AndroidLogClear();
    }
    ~InfoLines()
    {
        VeskSetDebugLevel(saved_);
        AndroidLogSetEcho(true);
        AndroidLogClear();
    }
    InfoLines(const InfoLines&) = delete;
    InfoLines& operator=(const InfoLines&) = delete;
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const AndroidLogRecord& r : AndroidLogCaptured())
            if (r.text.rfind("<   INFO>: [", 0) != 0)
                out.push_back(r.text);
        return out;
    }

private:
    uint32_t saved_;
};

} // namespace spvtest

#endif
