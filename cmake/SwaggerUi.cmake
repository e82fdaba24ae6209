# Installs the Swagger UI release pinned by packaging/swagger-ui/package-lock.json with npm ci into
# WORK and copies the three files the page loads into OUTPUT (the folder "swagger-ui" beside the
# executable). Without npm or the registry the build goes on: the servers then send the page with
# the content-delivery network's copies. Always writes STAMP, so that a failed attempt is not
# repeated at every build; a changed lock file runs it again.
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${WORK})
find_program(NPM npm)
set(result "npm not found")
if(NPM)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
endif()
set(dist ${WORK}/node_modules/swagger-ui-dist)
if(result EQUAL 0 AND EXISTS ${dist}/swagger-ui-bundle.js)
  file(MAKE_DIRECTORY ${OUTPUT})
  file(COPY ${dist}/swagger-ui.css ${dist}/swagger-ui-bundle.js ${dist}/swagger-ui-standalone-preset.js
       DESTINATION ${OUTPUT})
else()
  message(WARNING "Swagger UI files not installed (${result}): the Swagger pages will load them from the network")
endif()
file(TOUCH ${STAMP})
