# What every part of the build shares: the source list, the warnings and
# sanitizers, and the one definition of a compiled module.

# Reads modules.mk into the CMake variables of the same names, relative to
# the project's folder. A $(sort $(wildcard PATTERN...)) value is globbed
# (sorted, as make sorts it) and globbed again at every build, so that a new
# file in a wing folder is built with no edit and no configuring by hand.
function(telvane_read_sources)
  file(STRINGS ${PROJECT_SOURCE_DIR}/modules.mk lines REGEX "^[A-Z_]+ *=")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Z_]+) *= *(.*)$" _ "${line}")
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" value)
    if(value MATCHES "^\\$\\(sort \\$\\(wildcard ([^$()]+)\\)\\)$")
      string(REPLACE " " ";" patterns "${CMAKE_MATCH_1}")
      list(TRANSFORM patterns PREPEND ${PROJECT_SOURCE_DIR}/)
      file(GLOB value CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${patterns})
      list(SORT value)
    elseif(value MATCHES "[$]")
      message(FATAL_ERROR "modules.mk: ${name} is neither words nor $(sort $(wildcard ...))")
    else()
      string(REPLACE " " ";" value "${value}")
    endif()
    set(${name} "${value}" PARENT_SCOPE)
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
    CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/modules.mk)
endfunction()

# Warnings and sanitizers go on per target, through this function.
function(telvane_target_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
    if(TELVANE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(TELVANE_SANITIZE)
      target_compile_options(${target} PRIVATE
        -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endif()
endfunction()

# The compiled module NAME, from gateway/NAME.cpp and the core, written to
# OUTDIR as NAME${TELVANE_MEX_SUFFIX} beside its help file inst/NAME.m. It
# exports mexFunction alone, and a test checks that. The host's headers come
# from TELVANE_MEX_INCLUDE (native) or windows/include (Windows).
function(telvane_add_module name outdir)
  set(target mex_${name})
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/gateway/${name}.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/gateway)
  target_link_libraries(${target} PRIVATE telvane_core)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX "${TELVANE_MEX_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${outdir} RUNTIME_OUTPUT_DIRECTORY ${outdir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_include_directories(${target} SYSTEM PRIVATE ${PROJECT_SOURCE_DIR}/windows/include)
    target_link_libraries(${target} PRIVATE ${TELVANE_HOST_IMPORT_LIBS})
    add_dependencies(${target} telvane_host_imports)
    # The C++ runtime goes in statically; only what the gateway marks for
    # export is exported.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++
      -Wl,--exclude-all-symbols)
    set(check -DOBJDUMP=${TELVANE_OBJDUMP} -DMODULE=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/check_pe_tables.cmake)
  else()
    target_include_directories(${target} SYSTEM PRIVATE ${TELVANE_MEX_INCLUDE})
    set(map ${PROJECT_SOURCE_DIR}/${TELVANE_EXPORTS})
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    set(check -DMODULE=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  endif()
  telvane_target_options(${target})
  if(BUILD_TESTING)
    add_test(NAME ${name}_exports_only_mexFunction COMMAND ${CMAKE_COMMAND} ${check})
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/inst/${name}.m)
    configure_file(${PROJECT_SOURCE_DIR}/inst/${name}.m ${outdir}/${name}.m COPYONLY)
  endif()
endfunction()
