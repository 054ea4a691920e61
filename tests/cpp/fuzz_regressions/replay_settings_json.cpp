// The settings_json fuzz target's checks, built as a plain function for the replay test.
#define QUORLIN_FUZZ_REPLAY
#include "fuzz/fuzz_settings_json.cpp"
