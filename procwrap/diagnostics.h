// SPDX-License-Identifier: Apache-2.0
// The worker's diagnostic lines, byte for byte as driver logs expect them.
#pragma once

inline constexpr char kMsgArgumentError[] = "DEBUG:  Process Argument Error:\n";
inline constexpr char kMsgNewMallocError[] = "DEBUG: procwrapNew [Malloc Error]\n";
inline constexpr char kMsgSelectError[] = "DEBUG: procwrapCmdCheck: select error\n";
inline constexpr char kMsgCmdError[] = "DEBUG:  procwrapCmdCheck: cmd error\n";
inline constexpr char kMsgCheckCommandError[] = "DEBUG: CheckCommand Error: \n";
inline constexpr char kMsgSendResponseError[] = "DEBUG: send_response: Error\n";
