# The web page's WebAssembly module, with the toolchain that
# WebToolchain.cmake names. The module is a library ("reactor"): it has no
# main, and the page calls its exports.
include(${CMAKE_CURRENT_LIST_DIR}/WebToolchain.cmake)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(QIM_WEB ON CACHE BOOL "Build the web page's module" FORCE)
set(CMAKE_C_COMPILER ${QIM_WASM_CC})
set(CMAKE_CXX_COMPILER ${QIM_WASM_CXX})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT ${QIM_WASM_SYSROOT})
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
