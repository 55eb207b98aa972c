// The print module; its sources are listed in CMakeLists.txt.
