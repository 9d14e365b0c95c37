# Reference parsers for the data loader's benchmark (lenient, so not a like-for-like bar).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
target_link_libraries(bench_data PRIVATE EXPAT::EXPAT PkgConfig::PUGIXML PkgConfig::TINYXML2)
