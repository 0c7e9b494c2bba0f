# Build-time settings of the agent. They become constants in a generated header
# (build/generated/tvg/tvgSettings.h) that only the agent and the publisher tools include.
# The defaults are development values: they must never ship.

set(_TVG_DEV_SEAL_KEY "5476672d6465762d7365616c2d6b65792d6e6f742d666f722d73686970212121")
set(_TVG_DEV_SEAL_IV "7476672d6465762d7365616c2d69762e")
set(TVG_SEAL_KEY "${_TVG_DEV_SEAL_KEY}"
    CACHE STRING "ARIA-256 key of sealed files: 64 hex digits")
set(TVG_SEAL_IV "${_TVG_DEV_SEAL_IV}"
    CACHE STRING "CBC initial value of sealed files: 32 hex digits")
set(TVG_ARCHIVE_PASSWORD "tvg-dev-archive-password26"
    CACHE STRING "Password of every 7z archive the engine opens: 26 bytes of UTF-8")
set(TVG_TEAM_ID "TVGDEV0001"
    CACHE STRING "Signing identifier the crypto module's signature must carry: 10 characters")
set(TVG_TRUSTED_KEY "" CACHE FILEPATH "PEM public key whose module signatures the agent accepts")
set(TVG_SIGNING_KEY "" CACHE FILEPATH "PEM private key that signs the built crypto module (optional)")
set(TVG_POLICY_TRUSTED_KEY "" CACHE FILEPATH "PEM public key whose signatures on policy documents the agent accepts")
set(TVG_POLICY_SIGNING_KEY "" CACHE FILEPATH "PEM private key tvgpub signs policy documents with (never built into tvginst)")
set(TVG_ROOT_FILE "" CACHE FILEPATH "First root document built into the agent (optional; default: one made from TVG_POLICY_TRUSTED_KEY)")
set(TVG_PRODUCT_ID "${PROJECT_NAME}-agent"
    CACHE STRING "Identity of the product its signed documents are bound to: 1 to 64 letters, digits, '.', '_' or '-'")
option(TVG_POLICY_SIGNATURES "Refuse policy and redirection documents without a valid signature, with a lower serial or expired" ON)

# Bounds of the agent's transfers and extractions (not secrets). A transfer that stays below the
# low-speed limit for the low-speed time is abandoned; a file archive's transfer stops past its
# published zipSize, the policy archive's and the redirection archives' past the document cap, which
# also bounds what unpacking such an archive may write.
set(TVG_CONNECT_TIMEOUT_S 30 CACHE STRING "Seconds a connection may take to be established")
set(TVG_LOW_SPEED_LIMIT 1024 CACHE STRING "Bytes per second below which a transfer counts as stalled")
set(TVG_LOW_SPEED_TIME_S 60 CACHE STRING "Seconds a transfer may stay below the low-speed limit")
set(TVG_DOCUMENT_ARCHIVE_CAP 16777216 CACHE STRING "Bytes: policy and redirection archives, downloaded or unpacked")
set(TVG_EXTRACT_MAX_ITEMS 64 CACHE STRING "Items one extraction may write")
set(TVG_DELTA_MEMORY_LIMIT 536870912 CACHE STRING "Bytes the decoder of a delta may take (a larger need: the full archive instead)")
# Deadlines: one transfer (or one unpacking) ends after the transfer timeout however fast bytes come;
# a run stops fetching once its budget is spent.
set(TVG_TRANSFER_TIMEOUT_S 1800 CACHE STRING "Seconds one transfer or one unpacking may last")
set(TVG_RUN_BUDGET_S 7200 CACHE STRING "Seconds one run may spend before it stops fetching")
# The sandboxed worker that fetches and unpacks: the ids it runs under when the agent is root (by
# default an id of the range systemd keeps for dynamic users, so no entry in /etc/passwd is needed)
# and its resource limits.
set(TVG_WORKER_UID 65261 CACHE STRING "User id of the fetch and unpack worker (when the agent runs as root)")
set(TVG_WORKER_GID 65261 CACHE STRING "Group id of the fetch and unpack worker (when the agent runs as root)")
set(TVG_WORKER_MEMORY_MB 1024 CACHE STRING "Address space of the worker, MiB")
set(TVG_WORKER_CPU_S 600 CACHE STRING "CPU seconds of one worker")
set(TVG_WORKER_OPEN_FILES 64 CACHE STRING "Open files of one worker")
foreach(_tvg_bound TVG_CONNECT_TIMEOUT_S TVG_LOW_SPEED_LIMIT TVG_LOW_SPEED_TIME_S TVG_DOCUMENT_ARCHIVE_CAP
                   TVG_EXTRACT_MAX_ITEMS TVG_TRANSFER_TIMEOUT_S TVG_RUN_BUDGET_S TVG_WORKER_UID TVG_WORKER_GID
                   TVG_WORKER_MEMORY_MB TVG_WORKER_CPU_S TVG_WORKER_OPEN_FILES TVG_DELTA_MEMORY_LIMIT)
  if(NOT "${${_tvg_bound}}" MATCHES "^[1-9][0-9]*$" OR "${${_tvg_bound}}" GREATER 4294967295)
    message(FATAL_ERROR "${_tvg_bound} must be a whole number from 1 to 4294967295 (got '${${_tvg_bound}}')")
  endif()
endforeach()

if(NOT TVG_PRODUCT_ID MATCHES "^[0-9A-Za-z._-]+$")
  message(FATAL_ERROR "TVG_PRODUCT_ID must be 1 to 64 letters, digits, '.', '_' or '-' (got '${TVG_PRODUCT_ID}')")
endif()
string(LENGTH "${TVG_PRODUCT_ID}" _tvg_product_len)
if(_tvg_product_len GREATER 64)
  message(FATAL_ERROR "TVG_PRODUCT_ID must be at most 64 characters (got ${_tvg_product_len})")
endif()

function(_tvg_require_hex name value digits)
  string(LENGTH "${value}" len)
  if(NOT len EQUAL ${digits} OR NOT value MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be exactly ${digits} hexadecimal digits (got ${len} characters)")
  endif()
endfunction()

# "0a1b..." -> "0x0a, 0x1b, ..."
function(_tvg_hex_to_initializer hex out)
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " list "${hex}")
  string(REGEX REPLACE ", $" "" list "${list}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

function(_tvg_text_to_hex text out)
  set(tmp "${CMAKE_BINARY_DIR}/CMakeFiles/tvg_setting.tmp")
  file(WRITE "${tmp}" "${text}")
  file(READ "${tmp}" hex HEX)
  file(REMOVE "${tmp}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

_tvg_require_hex(TVG_SEAL_KEY "${TVG_SEAL_KEY}" 64)
_tvg_require_hex(TVG_SEAL_IV "${TVG_SEAL_IV}" 32)

_tvg_text_to_hex("${TVG_ARCHIVE_PASSWORD}" _tvg_pw_hex)
string(LENGTH "${_tvg_pw_hex}" _tvg_pw_len)
math(EXPR _tvg_pw_len "${_tvg_pw_len} / 2")
if(NOT _tvg_pw_len EQUAL 26)
  message(FATAL_ERROR "TVG_ARCHIVE_PASSWORD must be 26 bytes of UTF-8 text (got ${_tvg_pw_len} bytes)")
endif()

string(LENGTH "${TVG_TEAM_ID}" _tvg_team_len)
if(NOT _tvg_team_len EQUAL 10 OR NOT TVG_TEAM_ID MATCHES "^[0-9A-Za-z]+$")
  message(FATAL_ERROR "TVG_TEAM_ID must be exactly 10 letters or digits")
endif()

# A development Ed25519 pair in build/dev-keys/<prefix>-signing.pem and <prefix>-trusted.pem, made once
# and kept across re-configurations.
function(_tvg_dev_key_pair prefix out_private out_public)
  find_program(TVG_OPENSSL openssl REQUIRED)
  set(dir "${CMAKE_BINARY_DIR}/dev-keys")
  set(private "${dir}/${prefix}-signing.pem")
  set(public "${dir}/${prefix}-trusted.pem")
  if(NOT EXISTS "${private}" OR NOT EXISTS "${public}")
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND ${TVG_OPENSSL} genpkey -algorithm ED25519 -out "${private}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not generate the development ${prefix} signing key: ${err}")
    endif()
    execute_process(COMMAND ${TVG_OPENSSL} pkey -in "${private}" -pubout -out "${public}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not derive the development ${prefix} trusted key: ${err}")
    endif()
  endif()
  set(${out_private} "${private}" PARENT_SCOPE)
  set(${out_public} "${public}" PARENT_SCOPE)
endfunction()

# The PEM public key at path as a C initializer; stops configuration when it is none.
function(_tvg_public_key_initializer setting path out)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "key file not found: ${path}")
  endif()
  file(READ "${path}" pem)
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${setting} is not a PEM public key: ${path}")
  endif()
  _tvg_text_to_hex("${pem}" hex)
  _tvg_hex_to_initializer("${hex}" initializer)
  set(${out} "${initializer}" PARENT_SCOPE)
endfunction()

# Module keys: without TVG_TRUSTED_KEY and TVG_SIGNING_KEY, a development Ed25519 pair is made in the build tree.
if(NOT TVG_TRUSTED_KEY AND NOT TVG_SIGNING_KEY)
  _tvg_dev_key_pair(module TVG_EFFECTIVE_SIGNING_KEY TVG_EFFECTIVE_TRUSTED_KEY)
elseif(NOT TVG_TRUSTED_KEY)
  message(FATAL_ERROR "TVG_SIGNING_KEY is set but TVG_TRUSTED_KEY is not: give the public key the agent trusts")
else()
  set(TVG_EFFECTIVE_SIGNING_KEY "${TVG_SIGNING_KEY}")
  set(TVG_EFFECTIVE_TRUSTED_KEY "${TVG_TRUSTED_KEY}")
endif()

# Policy keys, the same way: the agent holds the public key; tvgpub signs with the private key, which
# never enters tvginst.
set(_tvg_policy_keys_generated OFF)
if(NOT TVG_POLICY_TRUSTED_KEY AND NOT TVG_POLICY_SIGNING_KEY)
  _tvg_dev_key_pair(policy TVG_EFFECTIVE_POLICY_SIGNING_KEY TVG_EFFECTIVE_POLICY_TRUSTED_KEY)
  set(_tvg_policy_keys_generated ON)
elseif(NOT TVG_POLICY_TRUSTED_KEY)
  message(FATAL_ERROR "TVG_POLICY_SIGNING_KEY is set but TVG_POLICY_TRUSTED_KEY is not: give the public key the agent trusts")
else()
  set(TVG_EFFECTIVE_POLICY_SIGNING_KEY "${TVG_POLICY_SIGNING_KEY}")
  set(TVG_EFFECTIVE_POLICY_TRUSTED_KEY "${TVG_POLICY_TRUSTED_KEY}")
endif()

foreach(_tvg_key_path IN ITEMS "${TVG_EFFECTIVE_SIGNING_KEY}" "${TVG_EFFECTIVE_POLICY_SIGNING_KEY}")
  if(_tvg_key_path AND NOT EXISTS "${_tvg_key_path}")
    message(FATAL_ERROR "key file not found: ${_tvg_key_path}")
  endif()
endforeach()
_tvg_public_key_initializer(TVG_TRUSTED_KEY "${TVG_EFFECTIVE_TRUSTED_KEY}" TVG_GEN_TRUSTED_KEY)
_tvg_public_key_initializer(TVG_POLICY_TRUSTED_KEY "${TVG_EFFECTIVE_POLICY_TRUSTED_KEY}" TVG_GEN_POLICY_TRUSTED_KEY)

# Development keys are for building and testing: say so at every configuration that uses them.
if(NOT TVG_TRUSTED_KEY AND NOT TVG_SIGNING_KEY)
  message(WARNING "The crypto module is signed with the DEVELOPMENT key generated in ${CMAKE_BINARY_DIR}/dev-keys: "
                  "set TVG_TRUSTED_KEY and TVG_SIGNING_KEY (see docs/settings.md) for a build that ships.")
endif()
if(_tvg_policy_keys_generated)
  message(WARNING "Policy documents are signed with the DEVELOPMENT key generated in ${CMAKE_BINARY_DIR}/dev-keys: "
                  "set TVG_POLICY_TRUSTED_KEY and TVG_POLICY_SIGNING_KEY (see docs/settings.md) for a build that ships.")
endif()

# Production sealing settings with development policy keys: anyone holding this build tree can sign
# policies that such an agent accepts.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND _tvg_policy_keys_generated AND
   (NOT TVG_SEAL_KEY STREQUAL _TVG_DEV_SEAL_KEY OR NOT TVG_SEAL_IV STREQUAL _TVG_DEV_SEAL_IV))
  message(WARNING "This ${CMAKE_BUILD_TYPE} build sets TVG_SEAL_KEY/TVG_SEAL_IV but signs policy documents with "
                  "the development keys generated in ${CMAKE_BINARY_DIR}/dev-keys: set TVG_POLICY_TRUSTED_KEY "
                  "and TVG_POLICY_SIGNING_KEY (see docs/settings.md) before shipping.")
endif()

# The first root: its exact bytes are built in (the agent reads and checks them at start); without one,
# the agent makes the default root of the policy key.
if(TVG_ROOT_FILE)
  if(NOT EXISTS "${TVG_ROOT_FILE}")
    message(FATAL_ERROR "TVG_ROOT_FILE not found: ${TVG_ROOT_FILE}")
  endif()
  file(READ "${TVG_ROOT_FILE}" _tvg_root_hex HEX)
  if(NOT _tvg_root_hex MATCHES "^7476672d726f6f742031")  # "tvg-root 1"
    message(FATAL_ERROR "TVG_ROOT_FILE is not a root document (tvgpub root init): ${TVG_ROOT_FILE}")
  endif()
  _tvg_hex_to_initializer("${_tvg_root_hex}" TVG_GEN_ROOT_DOCUMENT)
  string(LENGTH "${_tvg_root_hex}" TVG_GEN_ROOT_DOCUMENT_SIZE)
  math(EXPR TVG_GEN_ROOT_DOCUMENT_SIZE "${TVG_GEN_ROOT_DOCUMENT_SIZE} / 2")
else()
  set(TVG_GEN_ROOT_DOCUMENT "0")
  set(TVG_GEN_ROOT_DOCUMENT_SIZE 0)
endif()

_tvg_hex_to_initializer("${TVG_SEAL_KEY}" TVG_GEN_SEAL_KEY)
_tvg_hex_to_initializer("${TVG_SEAL_IV}" TVG_GEN_SEAL_IV)
_tvg_hex_to_initializer("${_tvg_pw_hex}" TVG_GEN_ARCHIVE_PASSWORD)
set(TVG_GEN_TEAM_ID "${TVG_TEAM_ID}")
set(TVG_GEN_PRODUCT_ID "${TVG_PRODUCT_ID}")

# tvg_settings_header(<dir> <signatures>): the settings header under <dir>/tvg/.
function(tvg_settings_header dir signatures)
  if(signatures)
    set(TVG_GEN_POLICY_SIGNATURES true)
  else()
    set(TVG_GEN_POLICY_SIGNATURES false)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tvgSettings.h.in ${dir}/tvg/tvgSettings.h @ONLY)
endfunction()

set(TVG_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
tvg_settings_header(${TVG_GENERATED_DIR} ${TVG_POLICY_SIGNATURES})

# The settings header is reachable only through this target: the agent and the tools link it.
add_library(tvg_settings INTERFACE)
target_include_directories(tvg_settings INTERFACE ${TVG_GENERATED_DIR})

# The same settings with the policy signatures OFF: the end-to-end tests build an agent from them to
# show that such a build reads unsigned policies as before.
if(TVG_POLICY_SIGNATURES)
  tvg_settings_header(${CMAKE_BINARY_DIR}/generated-policy-unsigned OFF)
  add_library(tvg_settings_policy_unsigned INTERFACE)
  target_include_directories(tvg_settings_policy_unsigned INTERFACE ${CMAKE_BINARY_DIR}/generated-policy-unsigned)
endif()
