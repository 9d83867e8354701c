// The information lines the passes pass to the driver's log routine while one of these lives,
// read below the routine (log_calls.h): the routine itself never writes them.
#ifndef TESTS_SPIRV_SPV_INFO_LINES_H
#define TESTS_SPIRV_SPV_INFO_LINES_H

#include <string>
#include <vector>

#include "log_calls.h"
#include "util/log.h"

namespace spvtest {

class InfoLines {
public:
    std::vector<std::string> texts() const { return calls_.Texts(VESK_LOG_LEVEL_INFO); }

private:
    LogCalls calls_;
};

} // namespace spvtest

#endif
