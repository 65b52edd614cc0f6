// Nothing of its own: the target built from this file compiles the header
// that the benchmarks share precompiled (CMakeLists.txt).
