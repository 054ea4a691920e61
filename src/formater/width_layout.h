// The width-aware layout (settings.line_length): a private part of the
// formatter, reached through format_text_into().
#pragma once

#include <string>
#include <string_view>

#include "common/common.h"
#include "src/formater/formater.h"
#include "src/settings/settings.h"

namespace quorlin::formater {

/// The width-aware layout of `text` (valid UTF-8) into `storage`, whose
/// content it replaces: the layout depends on the tokens, on where the
/// author left blank lines, on which comments stood on their own line and on
/// which tokens touched, never on the rest of the spacing.
common::Result<std::string_view, TextFailure> width_layout(const settings::Settings& settings,
                                                           std::string_view text,
                                                           std::string& storage);

}  // namespace quorlin::formater
