# vexlo::onnxruntime: ONNX Runtime as scripts/setup assembles it under VEXLO_DEPS_DIR
# (the library from the npm build, the headers from Debian's -dev package).
# Programs find the library through the build tree's rpath; nothing is installed.

set(VEXLO_ONNXRUNTIME_DIR "${VEXLO_DEPS_DIR}/onnxruntime")
set(_vexlo_ort_lib "${VEXLO_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1.21.0")
set(_vexlo_ort_include "${VEXLO_ONNXRUNTIME_DIR}/include/onnxruntime")

if(NOT EXISTS "${_vexlo_ort_lib}" OR NOT EXISTS "${_vexlo_ort_include}/onnxruntime_cxx_api.h")
  message(FATAL_ERROR "ONNX Runtime is not assembled in ${VEXLO_ONNXRUNTIME_DIR}: run scripts/setup")
endif()

file(STRINGS "${_vexlo_ort_include}/onnxruntime_c_api.h" _vexlo_ort_api REGEX "^#define ORT_API_VERSION [0-9]+")
if(NOT _vexlo_ort_api MATCHES "ORT_API_VERSION 21$")
  message(FATAL_ERROR "The ONNX Runtime headers in ${_vexlo_ort_include} are not version 1.21: run scripts/setup")
endif()

add_library(vexlo::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(vexlo::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${_vexlo_ort_lib}"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${_vexlo_ort_include}"
  # Explicit, so that the loader finds it also where CMake's own build rpath is off.
  INTERFACE_LINK_OPTIONS "LINKER:-rpath,${VEXLO_ONNXRUNTIME_DIR}/lib")
