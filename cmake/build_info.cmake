# cmake -DSOURCE_DIR=... -DINPUT=... -DOUTPUT=... -P build_info.cmake
# Writes the build information source; the file is only rewritten when the
# commit or the changed state differs, so other builds leave it alone.
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE VEXLO_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(changes)
  set(VEXLO_MODIFIED 1)
else()
  set(VEXLO_MODIFIED 0)
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
