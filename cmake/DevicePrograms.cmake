# Building device programs for the CPU device.
#
#   include(<quillray source tree>/cmake/DevicePrograms.cmake)
#   qr7_add_device_program(<name> SOURCES <files...> [OUTPUT_DIRECTORY <dir>] [NO_INSTALL])
#
# builds the module image <name>.ir: a native shared object (a CMake MODULE library, so it has no
# SONAME) that optixModuleCreateFromPTX loads from its bytes. The image is written to
# OUTPUT_DIRECTORY, by default the cuda/ folder next to libquillray7 ($<TARGET_FILE_DIR:quillray7>/cuda)
# when the quillray7 target exists, otherwise ${CMAKE_BINARY_DIR}/cuda, and installed to
# lib/cuda/<name>.ir unless NO_INSTALL is given. Works in Quillray's own build and in a user's
# project alike; see docs/device-programs.md.
include_guard(GLOBAL)

function(qr7_add_device_program name)
  cmake_parse_arguments(ARG "NO_INSTALL" "OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qr7_add_device_program(${name}): SOURCES is required")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    if(TARGET quillray7)
      set(ARG_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:quillray7>/cuda")
    else()
      set(ARG_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/cuda")
    endif()
  endif()

  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  set(support "${root}/programs/support")
  add_library(${name} MODULE ${ARG_SOURCES} "${support}/module_image.cpp" "${support}/launch_params.cpp")
  target_include_directories(${name} PRIVATE "${root}/platform/cpu/include" "${root}/include" "${support}")
  target_compile_features(${name} PRIVATE cxx_std_20)
  # tex2D in a module reads the table handed over at initialisation (qr7cpu/texture_table.h).
  target_compile_definitions(${name} PRIVATE QR7CPU_MODULE_TEXTURE_TABLE)
  # Entry points are plain extern "C" functions, so symbols keep default visibility when compiled;
  # the version script then exports exactly the ABI symbols, params and the entry points.
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".ir"
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}"
    CXX_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON
    # Images are loaded from memory: a run path of the build machine means nothing to them.
    SKIP_BUILD_RPATH ON
    LINK_DEPENDS "${support}/exports.map")
  target_compile_options(${name} PRIVATE
    # Fused multiply-adds only where the source writes fmaf, as in the library's kernels.
    -ffp-contract=off
    # Calls between a program's own functions bind locally and may be inlined.
    -fno-semantic-interposition
    # A unique-binding symbol would keep the image loaded after dlclose.
    $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>
    # TLS descriptors make the per-call lookup of the module's ray-state pointer cheaper than
    # __tls_get_addr in a dlopen'ed object.
    $<$<CXX_COMPILER_ID:GNU>:-mtls-dialect=gnu2>)
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${support}/exports.map"
    # The image's references to its own params and functions never bind to a host's symbols.
    "LINKER:-Bsymbolic")
  # An unresolved reference fails the build, not the load (except where the sanitizer runtime is
  # in the executable only: Clang's ThreadSanitizer).
  if(NOT QR7_CLANG_STATIC_SANITIZER)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION lib/cuda)
  endif()
endfunction()
