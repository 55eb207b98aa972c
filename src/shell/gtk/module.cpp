// The GTK shell; its sources are listed in CMakeLists.txt.
