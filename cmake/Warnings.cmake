# Compile settings shared by every target of the project.
add_library(latcheck_options INTERFACE)
target_compile_features(latcheck_options INTERFACE cxx_std_20)
target_include_directories(latcheck_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_definitions(latcheck_options INTERFACE LATCHECK_SEAL_SHIFT=${LATCHECK_SEAL_SHIFT}
                                                     LATCHECK_VERSION="${PROJECT_VERSION}")
if(MSVC)
  target_compile_options(latcheck_options INTERFACE /W4)
else()
  target_compile_options(latcheck_options INTERFACE -Wall -Wextra -Wpedantic)
endif()
if(LATCHECK_WERROR)
  target_compile_options(latcheck_options INTERFACE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
endif()
if(LATCHECK_SANITIZE)
  target_compile_options(latcheck_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                    -fno-omit-frame-pointer)
  target_link_options(latcheck_options INTERFACE -fsanitize=address,undefined)
endif()

# The system's own code runs without exceptions; the build enforces it.
add_library(latcheck_no_exceptions INTERFACE)
if(NOT MSVC)
  target_compile_options(latcheck_no_exceptions INTERFACE -fno-exceptions)
endif()
