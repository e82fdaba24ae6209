# Writes App.VersionInfo.cpp from App.VersionInfo.cpp.in with the version and the current time as build time.
# Run at build time (cmake -P) whenever anything linked into the executable has changed.
#   -DINPUT=... -DOUTPUT=... -DVERSION=1.0.0.0
string(TIMESTAMP BDS_BUILD_TIME "%s" UTC)
set(BDS_VERSION "${VERSION}")
string(REPLACE "." "," BDS_VERSION_COMMAS "${VERSION}")
configure_file(${INPUT} ${OUTPUT} @ONLY)
