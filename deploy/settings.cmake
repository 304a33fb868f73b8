# Deployment settings of the client: the values that tie a build to one deployment of
# the service. Everything here is read at build time into one generated header
# (deploy_settings.h); no other file spells these values. A deployment overrides any of
# them on the configure line, e.g. -DORVAN_BACKEND_URL=https://api.example.net.

# Base URL of the service backend's API; the first and only entry of a fresh host list.
set(ORVAN_BACKEND_URL "https://api.orvan.app" CACHE STRING "Built-in backend base URL")

# Member of the device-registration body that carries the signature digest, and the salt
# (two letters, as the backend's protocol fixes it) that goes into the digest. Both must
# match what the backend expects.
set(ORVAN_SIGN_FIELD "sign" CACHE STRING "Signature member of the registration body")
set(ORVAN_SIGN_SALT "ov" CACHE STRING "Salt of the registration signature (two letters)")

# The name the backend knows this client by, on every operating system.
set(ORVAN_PLATFORM "macos" CACHE STRING "Platform name sent to the backend")

# Key (32 ASCII characters, used as raw bytes) and initial counter block (16 ASCII
# characters) of the cipher that protects the shipped and downloaded configuration
# templates. Every template file of a deployment uses this one pair.
set(ORVAN_ASSET_KEY "B1E07A5C3D9F2468ACE13579BDF08642" CACHE STRING "Template cipher key")
set(ORVAN_ASSET_IV "7E2A94C0B3D58F16" CACHE STRING "Template cipher initial counter")
