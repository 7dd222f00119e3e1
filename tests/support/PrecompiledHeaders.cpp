// Compiles nothing of its own: the object library it belongs to builds the precompiled header
// the test programs of one folder share (see torvex_add_tests).
