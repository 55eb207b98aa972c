// The folder module; its sources are listed in CMakeLists.txt.
