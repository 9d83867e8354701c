// The TQ_COMMANDs of a transfer sub-command, built from its records the way submission builds
// them (the final ops on the last), for tests that read the words the transfer engine gets.
#ifndef TESTS_VESK_TQ_COMMANDS_H
#define TESTS_VESK_TQ_COMMANDS_H

#include <vector>

#include "core/command.h"
#include "core/transfer.h"

inline std::vector<TQ_COMMAND> TQCommandsOf(const SUB_COMMAND_TRANSFER& sTransfer) {
    std::vector<TQ_COMMAND> commands(sTransfer.ui32TQCommandCount);
    for (uint32_t i = 0; i < sTransfer.ui32TQCommandCount; ++i) GetTQCommand(&sTransfer, i, &commands[i]);
    return commands;
}

inline TQ_COMMAND TQCommandAt(const SUB_COMMAND_TRANSFER& sTransfer, uint32_t ui32Index) {
    TQ_COMMAND command{};
    GetTQCommand(&sTransfer, ui32Index, &command);
    return command;
}

#endif
