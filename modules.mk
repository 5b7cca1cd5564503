# The compiled modules and the sources they are built from: the one list
# that the CMake build (native and Windows), the host package's Makefile and
# scripts/package all read. Each module NAME is built from gateway/NAME.cpp
# and the core; its help text is inst/NAME.m.
TELVANE_MODULES = telvane __telvane_pcxwrite__ __telvane_pcxread__ __telvane_quantize__
TELVANE_CORE_SOURCES = core/encode.cpp core/encode_sse2.cpp core/encode_avx2.cpp core/encode_avx512.cpp core/append.cpp core/image.cpp core/sink.cpp core/replace.cpp core/decode.cpp core/decode_header.cpp core/decode_runs.cpp core/runs_sse2.cpp core/runs_avx2.cpp core/runs_avx512.cpp core/decode_palette.cpp core/decode_file.cpp core/dcx.cpp core/dcx_write.cpp core/quantize.cpp core/pool.cpp core/cpu.cpp
TELVANE_CORE_HEADERS = core/errors.hpp core/pcx_format.hpp core/encode.hpp core/encode_kernels.hpp core/append.hpp core/image.hpp core/replace.hpp core/transpose.hpp core/x86.hpp core/decode.hpp core/decode_parts.hpp core/runs_kernels.hpp core/dcx.hpp core/sink.hpp core/quantize.hpp core/pool.hpp core/cpu.hpp
TELVANE_GATEWAY_HEADERS = gateway/gateway.hpp
# The one export of every module, for ELF linkers (Windows exports only
# what the gateway marks, see gateway/gateway.hpp).
TELVANE_EXPORTS = gateway/exports.map
# The fuzz targets: tests/fuzz_NAME.cpp, seeded from tests/corpus/NAME/.
TELVANE_FUZZ_TARGETS = encode decode dcx quantize
