# The compiled modules and the sources they are built from: the one list
# that the CMake build (native and Windows), the host package's Makefile and
# scripts/package all read. Each module NAME is built from gateway/NAME.cpp
# and the core; its help text is inst/NAME.m.
TELVANE_MODULES = telvane __telvane_pcxwrite__ __telvane_pcxread__
TELVANE_CORE_SOURCES = core/encode.cpp core/append.cpp core/errors.cpp core/image.cpp core/replace.cpp core/decode.cpp
TELVANE_CORE_HEADERS = core/telvane.hpp core/image.hpp core/replace.hpp core/transpose.hpp core/decode.hpp core/stream.hpp core/sink.hpp
TELVANE_GATEWAY_HEADERS = gateway/gateway.hpp
# The one export of every module, for ELF linkers (Windows exports only
# what the gateway marks, see gateway/gateway.hpp).
TELVANE_EXPORTS = gateway/exports.map
