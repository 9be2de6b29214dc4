# The Vulkan backend (src/vk/) and its shaders. Every GLSL stage in shaders/
# is compiled to SPIR-V at build time and embedded as an array of words named
# after its file (shape.frag -> shader_shape_frag).
pkg_check_modules(VULKAN REQUIRED IMPORTED_TARGET vulkan)
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)

set(TALVO_SHADER_OUT ${CMAKE_BINARY_DIR}/generated/shaders)
file(MAKE_DIRECTORY ${TALVO_SHADER_OUT})
file(GLOB TALVO_SHADER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/shaders/*.vert ${CMAKE_SOURCE_DIR}/shaders/*.frag)
file(GLOB TALVO_SHADER_INCLUDES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shaders/*.glsl)
set(TALVO_SHADER_HEADERS)
foreach(stage ${TALVO_SHADER_SOURCES})
  get_filename_component(file ${stage} NAME)
  string(REPLACE "." "_" symbol "shader_${file}")
  set(header ${TALVO_SHADER_OUT}/${symbol}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${GLSLANG_VALIDATOR} -V --quiet -I${CMAKE_SOURCE_DIR}/shaders --vn ${symbol} -o ${header} ${stage}
    DEPENDS ${stage} ${TALVO_SHADER_INCLUDES} VERBATIM)
  list(APPEND TALVO_SHADER_HEADERS ${header})
endforeach()

file(GLOB TALVO_VK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/vk/*.cpp)
add_library(talvo_vk STATIC ${TALVO_VK_SOURCES} ${TALVO_SHADER_HEADERS})
target_include_directories(talvo_vk PRIVATE ${TALVO_SHADER_OUT})
target_link_libraries(talvo_vk PUBLIC talvo PkgConfig::VULKAN)

# The same backend for the X11 builds: Xlib surfaces in place of Wayland ones
# (TALVO_X11 set).
add_library(talvo_vk_x11 STATIC ${TALVO_VK_SOURCES} ${TALVO_SHADER_HEADERS})
target_include_directories(talvo_vk_x11 PRIVATE ${TALVO_SHADER_OUT})
target_compile_definitions(talvo_vk_x11 PRIVATE TALVO_X11=1)
target_link_libraries(talvo_vk_x11 PUBLIC talvo PkgConfig::VULKAN PkgConfig::X11)
