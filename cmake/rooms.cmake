# Per-target include folders. Headers are included by their path from the source root
# ("engine/crl/crl_index.h"); a target can only find them through a folder of the build tree
# that holds its room alone: rooms/<room>/<room> links to the room's sources. The folder is a
# PUBLIC include of each target of the room, so it reaches exactly those that link the target.

set(STELLWICK_ROOMS_DIR ${CMAKE_BINARY_DIR}/rooms)

# Links `link` (below the build tree) to `path` (below the source root). A link left by an
# earlier configure, perhaps of a source tree since moved, is replaced.
function(stellwick_link_source path link)
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${link} SYMBOLIC)
endfunction()

# The include folder of one room.
function(stellwick_room_dir room out)
  set(dir ${STELLWICK_ROOMS_DIR}/${room})
  stellwick_link_source(${room} ${dir}/${room})
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# An INTERFACE target that carries the named headers (paths from the source root) and no other
# header of their room: for a C interface that a target is written against but does not link,
# such as that of a library a test or program loads by name at run time.
function(stellwick_add_headers target)
  set(dir ${STELLWICK_ROOMS_DIR}/headers/${target})
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: no header ${header}")
    endif()
    stellwick_link_source(${header} ${dir}/${header})
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${dir})
  # Its room's folder would undo the point of it.
  set_target_properties(${target} PROPERTIES STELLWICK_HEADERS_ONLY ON)
endfunction()

# Gives every target below `dir` the include folder of its room.
function(stellwick_assign_rooms dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" room "${relative}")
  if(NOT room STREQUAL "")
    stellwick_room_dir(${room} room_dir)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(headers_only ${target} STELLWICK_HEADERS_ONLY)
      if(headers_only OR type STREQUAL "UTILITY")
        continue()
      elseif(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${room_dir})
      else()
        target_include_directories(${target} PUBLIC ${room_dir})
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    stellwick_assign_rooms(${subdir})
  endforeach()
endfunction()
