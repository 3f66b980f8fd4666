# One static library per layer, each linked to the layer below it. A layer
# compiles against a view of the source tree that holds only its own folder;
# the folders below reach it through the libraries it links. An include that
# reaches up to a higher layer therefore fails to build, not just to link.
#
#   sys ← midi ← link ← hi ← engine ← settings ← ui ← app
#
# melodeck_layer(<folder> [BELOW <lower layer folder>] [VIEW <extra folder>...])
function(melodeck_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BELOW" "VIEW")
  set(target melodeck_${folder})
  set(view ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  foreach(dir ${folder} ${arg_VIEW})
    if(NOT EXISTS ${view}/${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${view}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${view})
  if(arg_BELOW)
    target_link_libraries(${target} PUBLIC melodeck_${arg_BELOW})
  else()
    target_link_libraries(${target} PUBLIC Threads::Threads)
  endif()
  melodeck_warnings(${target})
endfunction()
