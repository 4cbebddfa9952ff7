# What keeps a cold build on a two-core machine short: unity builds, precompiled headers of the
# outside libraries, line-table-only debug information and a fast linker.

# Unity builds: a target's sources are compiled in batches, so the outside headers are parsed once a
# batch rather than once a file. Two files of one batch share a translation unit: their file-local
# names (anonymous namespaces, statics) must differ. Switch it off to find which file a clash is in:
#   scripts/build.sh -DQVL_UNITY_BUILD=OFF
option(QVL_UNITY_BUILD "Compile the game library and the tests in batches of sources" ON)
set(QVL_UNITY_BATCH_SIZE 12 CACHE STRING "Sources a unity batch holds")
option(QVL_PRECOMPILED_HEADERS "Precompile the outside libraries' headers" ON)

function(qvl_unity_build target)
  if(QVL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${QVL_UNITY_BATCH_SIZE})
  endif()
endfunction()

# Debug information costs compile and link time for every file: the default build keeps line
# tables (backtraces and profiles name lines) without the types and local variables of -g.
# A Debug build keeps full information.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# A faster linker when the system has one (scripts/install-deps.sh installs mold).
include(CheckLinkerFlag)
if(NOT DEFINED QVL_LINKER)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} QVL_HAS_LINKER_${linker})
    if(QVL_HAS_LINKER_${linker})
      set(QVL_LINKER ${linker})
      break()
    endif()
  endforeach()
  set(QVL_LINKER "${QVL_LINKER}" CACHE STRING "Linker given to -fuse-ld (empty: the compiler's default)")
endif()
if(QVL_LINKER)
  add_link_options(-fuse-ld=${QVL_LINKER})
  message(STATUS "Linking with ${QVL_LINKER}")
endif()

# Precompiled headers: the standard library's and the outside libraries' headers that most files
# include. Our own headers stay out, so an edit of one of them rebuilds only the files that use it.
set(QVL_PCH_STANDARD <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex>
  <optional> <random> <set> <span> <sstream> <string> <string_view> <thread> <unordered_map>
  <unordered_set> <utility> <vector>)
set(QVL_PCH_GLM <glm/vec2.hpp> <glm/vec3.hpp> <glm/vec4.hpp> <glm/mat4x4.hpp> <glm/geometric.hpp>
  <glm/gtc/matrix_transform.hpp> <glm/gtc/quaternion.hpp> <glm/gtc/type_ptr.hpp>)
set(QVL_PCH_GAME <GL/glew.h> <SDL2/SDL.h> <btBulletDynamicsCommon.h> <lua.hpp> <enet/enet.h>
  <imgui.h>)
set(QVL_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)

# qvl_core's own (it has no SDL, GL or Bullet), the game library's, and the tests' (the game's and
# GoogleTest's), which every test program reuses.
function(qvl_precompile_headers target kind)
  if(NOT QVL_PRECOMPILED_HEADERS)
    return()
  endif()
  if(kind STREQUAL "core")
    target_precompile_headers(${target} PRIVATE ${QVL_PCH_STANDARD} ${QVL_PCH_GLM})
  elseif(kind STREQUAL "game")
    target_precompile_headers(${target} PRIVATE ${QVL_PCH_STANDARD} ${QVL_PCH_GLM} ${QVL_PCH_GAME})
  elseif(kind STREQUAL "tests")
    target_precompile_headers(${target} PRIVATE ${QVL_PCH_STANDARD} ${QVL_PCH_GLM} ${QVL_PCH_GAME}
      ${QVL_PCH_TESTS})
  else()
    # Another target's: it must be compiled with the same flags and definitions.
    target_precompile_headers(${target} REUSE_FROM ${kind})
  endif()
endfunction()
