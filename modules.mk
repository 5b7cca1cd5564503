# The compiled modules and the sources they are built from: the one list
# that the CMake build (native and Windows), the host package's Makefile and
# scripts/package all read. Each module NAME is built from gateway/NAME.cpp
# and the core; its help text is inst/NAME.m.
#
# The core is every .cpp and .hpp in a wing folder, core/WING/, so a new file
# there is in every build with no edit here. A value is a list of words or
# $(sort $(wildcard PATTERN...)), the one pattern form the readers other than
# make understand: cmake/telvane.cmake globs it from the project's folder,
# scripts/package asks make.
TELVANE_MODULES = telvane __telvane_pcxwrite__ __telvane_pcxread__ __telvane_quantize__
TELVANE_CORE_SOURCES = $(sort $(wildcard core/*/*.cpp))
TELVANE_CORE_HEADERS = $(sort $(wildcard core/*/*.hpp))
TELVANE_GATEWAY_HEADERS = gateway/gateway.hpp
# The one export of every module, for ELF linkers (Windows exports only
# what the gateway marks, see gateway/gateway.hpp).
TELVANE_EXPORTS = gateway/exports.map
# The fuzz targets: tests/fuzz_NAME.cpp, seeded from tests/corpus/NAME/.
TELVANE_FUZZ_TARGETS = encode decode dcx quantize
