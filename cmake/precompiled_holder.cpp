// The unit that builds the precompiled standard headers of the sanitizer builds (see
// cmake/Tavorin.cmake); the program it makes does nothing.
int main() { return 0; }
