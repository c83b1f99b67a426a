# Runs the window program once in a home folder of its own and fails when anything was written into that folder's
# settings: the program keeps its own settings in a temporary folder, whatever the settings store found before main.
# Arguments: -DSIMWINDOW=<program> -DHOME_DIR=<empty folder to use as HOME>
file(REMOVE_RECURSE "${HOME_DIR}")
file(MAKE_DIRECTORY "${HOME_DIR}")
set(ENV{HOME} "${HOME_DIR}")
set(ENV{XDG_CONFIG_HOME} "${HOME_DIR}/.config")
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${SIMWINDOW}" --none --measure-startup
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0 OR NOT output MATCHES "shown [0-9]+")
  message(FATAL_ERROR "the window program did not show its window (${result}): ${output}${errors}")
endif()
file(GLOB_RECURSE written "${HOME_DIR}/*")
if(written)
  message(FATAL_ERROR "the window program wrote into the user's folder: ${written}")
endif()
