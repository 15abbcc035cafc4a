# The Windows DLL's own tests (included from tests/CMakeLists.txt on Windows).
add_executable(load_dll load_dll.c)
add_dependencies(load_dll trisolve)
set_target_properties(load_dll PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
add_test(NAME windows.load_dll COMMAND load_dll)

add_executable(corpus_compare corpus_compare.cpp)
target_compile_features(corpus_compare PRIVATE cxx_std_20)
