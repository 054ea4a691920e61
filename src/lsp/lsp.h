// The language server: formatting for editors over the language server
// protocol (JSON-RPC messages with Content-Length headers).
#pragma once

namespace quorlin::lsp {

/// Serves one client over the language server protocol, reading its messages
/// from the file descriptor `input` and writing the answers to `output`,
/// until the client sends `exit`; a message that cannot be read or handled
/// gets the protocol's error answer, and the server goes on. Each document
/// is formatted with the settings of the nearest quorlin/settings.json above
/// it (read in memory, read again when it changes), else the defaults.
/// Creates, writes and logs no file: what a log would hold goes to the
/// client as window/logMessage. Returns the exit status: 0 when `exit`
/// followed `shutdown`, 1 when it came without one or the input ended first.
int serve(int input, int output);

}  // namespace quorlin::lsp
