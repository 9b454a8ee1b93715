# Per-target include folders. Headers are included by their path from the source root
# ("engine/crl/crl_index.h"); a target can only find them through a folder of the build tree
# that holds its room alone: rooms/<room>/<room> links to the room's sources. The folder is a
# PUBLIC include of each target of the room, so it reaches exactly those that link the target.

set(STELLWICK_ROOMS_DIR ${CMAKE_BINARY_DIR}/rooms)

# The include folder of one room, made on first use.
function(stellwick_room_dir room out)
  set(dir ${STELLWICK_ROOMS_DIR}/${room})
  if(NOT EXISTS ${dir}/${room})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${room} ${dir}/${room} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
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
      if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${room_dir})
      elseif(NOT type STREQUAL "UTILITY")
        target_include_directories(${target} PUBLIC ${room_dir})
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    stellwick_assign_rooms(${subdir})
  endforeach()
endfunction()
