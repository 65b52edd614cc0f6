// Nothing of its own: the target built from this file compiles the headers
// that the test programs share precompiled (tests/support/CMakeLists.txt).
