# Build helpers shared by every folder.

set(TAVORIN_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # gcc 12 reports std::string and std::vector internals inlined at -O2 as overflows and
  # uninitialised reads (false positives in its own library headers); the sanitizer
  # builds check those paths for real.
  list(APPEND TAVORIN_WARNINGS -Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overflow)
endif()

# A compiler cache when the machine has one. Paths are hashed relative to the source
# folder, so every checkout on one machine (each worktree, CI's fresh clone) shares it.
find_program(TAVORIN_CCACHE ccache)
if(TAVORIN_CCACHE)
  set(TAVORIN_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=20G ${TAVORIN_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${TAVORIN_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVORIN_LAUNCHER})
endif()

# mold links the sanitizer builds' many programs several times faster than ld.bfd.
find_program(TAVORIN_MOLD mold)
if(TAVORIN_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# simdjson turns on its development checks in every unit compiled without optimisation
# unless told otherwise, and those checks add a member to its parser: a unit built at
# -O0 and one built at -O1 would then disagree about the parser they share (the one
# with the checks writes its positions past the other's parser, into the text being
# read). So the whole build gets one setting: on in the sanitizer and fuzz builds,
# where every test and corpus then reads through the checks, off elsewhere.
if(TAVORIN_SANITIZE OR TAVORIN_TSAN OR TAVORIN_FUZZ)
  add_compile_definitions(SIMDJSON_DEVELOPMENT_CHECKS=1)
else()
  add_compile_definitions(SIMDJSON_DEVELOPMENT_CHECKS=0)
endif()

if(TAVORIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVORIN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TAVORIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "fuzz builds need clang")
  endif()
  # Undefined behaviour stops the run and saves the input, as a crash does.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizer builds precompile the standard headers that most units include, which
# every unit otherwise parses again. Precompiled headers must be built with the same
# language options as the units that use them, so there is one for libraries
# (position-independent, optimised) and one for programs (tests, fuzz targets and seed
# writers: position-independent executables, unoptimised). A unit or library with
# options of its own (optimisation or floating-point rules) is built without it. The
# release and fuzz builds include every header themselves, which keeps includes honest.
# A compiler cache cannot cache the units that use them (they name the precompiled file,
# which holds its checkout's paths), and the cache saves far more: with one in use (not
# turned off by CCACHE_DISABLE), they stay off.
if(TAVORIN_PCH AND TAVORIN_CCACHE AND NOT "$ENV{CCACHE_DISABLE}")
  set(TAVORIN_PCH OFF)
endif()
if(TAVORIN_PCH)
  # Thread support is a language option too, and some libraries' flags (SDL's, GLib's)
  # bring -pthread: every unit gets it.
  add_compile_options(-pthread)
  set(TAVORIN_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex>
    <optional> <set> <span> <stdexcept> <string> <string_view> <thread> <unordered_map> <unordered_set>
    <utility> <variant> <vector> <tl/expected.hpp>)
  add_library(tavorin_pch_library STATIC ${CMAKE_SOURCE_DIR}/cmake/precompiled_holder.cpp)
  target_precompile_headers(tavorin_pch_library PRIVATE ${TAVORIN_PCH_HEADERS})
  add_executable(tavorin_pch_program ${CMAKE_SOURCE_DIR}/cmake/precompiled_holder.cpp)
  target_compile_options(tavorin_pch_program PRIVATE $<$<CONFIG:Debug>:-O0>)
  target_precompile_headers(tavorin_pch_program PRIVATE ${TAVORIN_PCH_HEADERS})
endif()

# Uses the precompiled headers of `kind` (library or program) for TARGET's units, bar
# those given options of their own by the time its folder is done.
function(tavorin_use_pch target kind)
  if(NOT TAVORIN_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM tavorin_pch_${kind})
  # A deferred call reads its arguments when it runs, so the name is written in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_CURRENT_SOURCE_DIR}]] CALL tavorin_skip_pch_of_own_options [[${target}]])")
endfunction()

function(tavorin_skip_pch_of_own_options target)
  # Floating-point rules given to a whole library (the match's) would not reach the
  # inline code of the precompiled headers, which was parsed under the defaults.
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options MATCHES "-ffp-|-fno-fast-math|math-errno")
    set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(own ${source} COMPILE_OPTIONS)
    if(own)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Every test runs with the leak checker told of the graphics libraries' own leaks
# (tests/lsan.supp): the native graphics back end loads them into test programs.
# The sanitizers do not track thread-local blocks through the loader's lookup function:
# with that tracking, the leak checker's thread tracer read a garbage entry of the main
# thread's table once the graphics driver had been loaded and crashed at exit, in some
# builds and not others.
set(TAVORIN_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:intercept_tls_get_addr=0")

# Adds DIR when it holds a CMakeLists.txt, else each direct subfolder of DIR that holds
# one, in name order.
function(tavorin_add_subdirectories dir)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir})
    return()
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    return()
  endif()
  tavorin_add_children(${CMAKE_SOURCE_DIR}/${dir})
endfunction()

# Adds each direct subfolder of FOLDER (the current source folder when none is given)
# that holds a CMakeLists.txt, in name order: a folder that groups others (tests/servers)
# adds its members this way after its own targets, if it has any.
function(tavorin_add_children)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(folder ${ARGV0})
  endif()
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${folder})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${folder} ${folder}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${folder}/${child}/CMakeLists.txt)
      add_subdirectory(${folder}/${child} ${CMAKE_BINARY_DIR}/${relative}/${child})
    endif()
  endforeach()
endfunction()

# tavorin_library(NAME [SOURCES ...] [DEPS ...] [ROOTS ...])
# A static library of one subsystem or layer. Without SOURCES it takes every .cpp
# of the current folder. Headers are included as "<folder>/<module>.hpp" from the
# engine, platform or tools roots; ROOTS gives the library other include roots in
# their place.
function(tavorin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ROOTS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  endif()
  if(NOT ARG_ROOTS)
    set(ARG_ROOTS ${CMAKE_SOURCE_DIR}/engine ${CMAKE_SOURCE_DIR}/engine/include
      ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/generated)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_ROOTS})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TAVORIN_WARNINGS}>)
  tavorin_use_pch(${name} library)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tavorin_include_root(FOLDER NAME=SOURCE ...)
# An include root in the build tree that offers exactly the given files and folders of
# the sources, each under its NAME (a link to SOURCE, relative to the source folder):
# a target given only this root cannot include anything else of the project.
function(tavorin_include_root folder)
  foreach(entry IN LISTS ARGN)
    string(FIND ${entry} "=" split)
    string(SUBSTRING ${entry} 0 ${split} name)
    math(EXPR split "${split} + 1")
    string(SUBSTRING ${entry} ${split} -1 source)
    get_filename_component(parent ${folder}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${source} ${folder}/${name} SYMBOLIC)
  endforeach()
endfunction()

# Test programs are built without optimisation: they run briefly, and most of a test's
# compile time goes into generating the code of the records and matchers it names.
set(TAVORIN_TEST_COMPILE_OPTIONS ${TAVORIN_WARNINGS} $<$<CONFIG:Debug>:-O0>)

# tavorin_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [UNITY])
# One GoogleTest program. Each source file is registered with CTest as a test of its own
# (`NAME.<module>`, running only the suites that file defines), so one program per folder
# still runs its files in parallel. UNITY compiles the sources as one unit, which shares
# the cost of the headers they all include; their file-local names must then differ.
function(tavorin_test name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TAVORIN_TEST_COMPILE_OPTIONS})
  tavorin_use_pch(${name} program)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ARG_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  list(LENGTH ARG_SOURCES count)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_test$" "" module ${stem})
    if(count EQUAL 1)
      set(test_name ${name})
      set(filter "*")
    else()
      set(test_name ${name}.${module})
      tavorin_test_suites(${source} filter)
    endif()
    add_test(NAME ${test_name} COMMAND ${name} --gtest_brief=1 --gtest_filter=${filter})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 600)
    set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT ${TAVORIN_TEST_ENVIRONMENT})
    if(ARG_LABELS)
      set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()

# The GoogleTest filter that selects the suites SOURCE defines (plain, fixture, typed and
# parameterised ones, with their instantiation prefixes). The file is a configure input,
# so adding a suite to it registers the suite.
function(tavorin_test_suites source out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]+)")
      list(APPEND suites ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(NOT suites)
    message(FATAL_ERROR "${source} defines no test suite")
  endif()
  set(patterns "")
  foreach(suite IN LISTS suites)
    list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
  endforeach()
  list(JOIN patterns ":" joined)
  set(${out} ${joined} PARENT_SCOPE)
endfunction()

# The list is written anew by each configure, so a fuzz target renamed or removed does
# not stay behind in it for `make fuzz` to run.
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/fuzz-targets)

# Fuzz targets and seed writers are thin drivers of library code, so the sanitizer build
# compiles them as it compiles tests: without optimisation. The fuzz build optimises them.
set(TAVORIN_FUZZ_COMPILE_OPTIONS ${TAVORIN_WARNINGS} $<$<CONFIG:Debug>:-O0>)

# tavorin_bench(NAME SOURCES ... [DEPS ...])
function(tavorin_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_options(${name} PRIVATE ${TAVORIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# tavorin_fuzz(NAME SOURCES ... [DEPS ...] [CORPUS dir] [SEEDS generator-target])
# In a fuzz build (clang) this is a libFuzzer program. In every other build it is
# linked with a small replay driver and registered as a test that runs each input of
# its corpus once, so the ordinary test run replays every corpus under the sanitizers.
# The corpus is CORPUS (inputs kept in the repository, such as past findings) plus
# what SEEDS writes: a program run as `generator OUTPUT_FOLDER` before the replay.
# Every fuzz program is listed in fuzz-targets/NAME.txt for `make fuzz`.
function(tavorin_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS;SEEDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVORIN_FUZZ_COMPILE_OPTIONS})
  tavorin_use_pch(${name} program)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(seeds_dir ${CMAKE_BINARY_DIR}/corpus/${name})
  set(corpus_dirs ${seeds_dir})
  if(ARG_CORPUS AND EXISTS ${ARG_CORPUS})
    list(APPEND corpus_dirs ${ARG_CORPUS})
  endif()
  list(JOIN corpus_dirs " " corpus_line)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
    CONTENT "$<TARGET_FILE:${name}> ${corpus_line}\n")
  if(TAVORIN_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay driver is compiled once for every program.
    if(NOT TARGET tavorin_fuzz_replay)
      add_library(tavorin_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_compile_options(tavorin_fuzz_replay PRIVATE ${TAVORIN_FUZZ_COMPILE_OPTIONS})
    endif()
    target_link_libraries(${name} PRIVATE tavorin_fuzz_replay)
  endif()
  if(ARG_SEEDS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds_dir}
      COMMAND $<TARGET_FILE:${ARG_SEEDS}> ${seeds_dir}
      COMMENT "writing the seed corpus of ${name}")
    add_dependencies(${name} ${ARG_SEEDS})
  else()
    file(MAKE_DIRECTORY ${seeds_dir})
  endif()
  if(NOT TAVORIN_FUZZ)
    add_test(NAME ${name}_corpus COMMAND ${name} ${corpus_dirs})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 600 LABELS fuzz)
    set_property(TEST ${name}_corpus APPEND PROPERTY ENVIRONMENT ${TAVORIN_TEST_ENVIRONMENT})
  endif()
endfunction()

# tavorin_embed(TARGET SYMBOL FILE)
# Puts the bytes of FILE into TARGET as `extern const unsigned char SYMBOL[]` with
# `SYMBOL_size`, through the assembler's .incbin, so large data costs no compile time.
# A NUL byte follows the data so text files can be read as C strings too.
function(tavorin_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata
    .global ${symbol}
    .global ${symbol}_size
    .hidden ${symbol}
    .hidden ${symbol}_size
    .balign 16
${symbol}:
    .incbin \"@EMBED_FILE@\"
${symbol}_end:
    .byte 0
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",@progbits
")
  set(EMBED_FILE ${file})
  configure_file(${asm}.in ${asm} @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()

# Folder rules, so that adding a test, benchmark or fuzz target is adding a file:
#   tests/<sub>/<module>_test.cpp   -> part of the folder's test program test_<sub>, run by
#                                      CTest as test_<sub>.<module>
#   bench/<sub>/bench_<name>.cpp    -> benchmark program bench_<sub>_<name>
#   fuzz/<sub>/fuzz_<name>.cpp      -> fuzz target fuzz_<sub>_<name>; when
#   fuzz/<sub>/seeds_<name>.cpp exists it becomes the program that writes the seed corpus,
#   and fuzz/<sub>/corpus_<name>/ (optional) holds kept inputs such as past findings.
# <sub> is the folder's own name, also inside a folder that groups others: the servers'
# tests in tests/servers/site make test_site.
# tavorin_test_folder([NAME program] [DEPS ...] [LABELS ...] [EXCEPT module ...] [NO_UNITY])
# Every <module>_test.cpp of the folder, bar the EXCEPT ones, in one program test_<sub>
# (or NAME, where two folders share a name: tests/services/account and
# tests/servers/account), labelled <sub>.
function(tavorin_test_folder)
  cmake_parse_arguments(ARG "NO_UNITY" "NAME" "DEPS;LABELS;EXCEPT" ${ARGN})
  get_filename_component(sub ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(program test_${sub})
  if(ARG_NAME)
    set(program ${ARG_NAME})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(module IN LISTS ARG_EXCEPT)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cpp)
  endforeach()
  set(unity UNITY)
  if(ARG_NO_UNITY)
    set(unity "")
  endif()
  tavorin_test(${program} SOURCES ${sources} DEPS ${ARG_DEPS} LABELS ${sub} ${ARG_LABELS} ${unity})
endfunction()

function(tavorin_bench_folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(sub ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "^bench_" "" name ${stem})
    tavorin_bench(bench_${sub}_${name} SOURCES ${source} DEPS ${ARG_DEPS})
  endforeach()
endfunction()

function(tavorin_fuzz_folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SEED_DEPS" ${ARGN})
  get_filename_component(sub ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" name ${stem})
    set(seeds_arg "")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/seeds_${name}.cpp)
      add_executable(seeds_${sub}_${name} ${CMAKE_CURRENT_SOURCE_DIR}/seeds_${name}.cpp)
      target_compile_options(seeds_${sub}_${name} PRIVATE ${TAVORIN_FUZZ_COMPILE_OPTIONS})
      tavorin_use_pch(seeds_${sub}_${name} program)
      target_link_libraries(seeds_${sub}_${name} PRIVATE ${ARG_DEPS} ${ARG_SEED_DEPS})
      set(seeds_arg SEEDS seeds_${sub}_${name})
    endif()
    tavorin_fuzz(fuzz_${sub}_${name} SOURCES ${source} DEPS ${ARG_DEPS}
      CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus_${name} ${seeds_arg})
  endforeach()
endfunction()

# tavorin_wgsl(TARGET SYMBOL PIECE...)
# Joins WGSL pieces, in the order given, into one module text at build time and embeds
# it in TARGET as SYMBOL (see tavorin_embed), so the pieces that several modules share
# (the frame uniform, the colour helpers) are written once.
function(tavorin_wgsl target symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.wgsl)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${out} "-DPIECES=${ARGN}" -P ${CMAKE_SOURCE_DIR}/cmake/join_files.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/join_files.cmake
    COMMENT "joining the WGSL module ${symbol}"
    VERBATIM)
  add_custom_target(${symbol}_text DEPENDS ${out})
  add_dependencies(${target} ${symbol}_text)
  tavorin_embed(${target} ${symbol} ${out})
endfunction()
