// The kernel dispatches of the compute kicks, read from device memory as the data master reads
// them: the control stream's blocks (following link words to the end word), the constants each
// dispatch's constant load brings, and the code its data-sequencer program starts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "svcbridge_kick.h"
#include "svcbridge_test.h"

// The one word at a device address, as the GPU reads it.
inline uint32_t DeviceWord(uint64_t addr)
{
	uint32_t w = 0;
	const void* host = SvcTestDevAddrToHost(addr);
	EXPECT_NE(host, nullptr) << std::hex << addr;
	if (host != nullptr) std::memcpy(&w, host, 4);
	return w;
}

// A kernel dispatch of a kick's compute stream with the constants its constant load brings.
struct Dispatch
{
	std::vector<uint32_t> words;
	uint64_t constantAddr = 0;
	uint32_t constantWords(size_t i) const { return DeviceWord(constantAddr + 4 * i); }
};

inline bool IsLink(uint32_t w)
{
	const uint32_t bit = w & 0xC0000000u;
	return (bit == 0x80000000u || bit == 0x40000000u) && (w & ~(bit | 0xFFu)) == 0;
}

// Every dispatch of the kicks logged since the call log was cleared, in stream order: program
// blocks are walked as the data master walks them, following link words to the end word.
inline std::vector<Dispatch> Dispatches()
{
	uint64_t pdsBase = 0;
	EXPECT_TRUE(SvcTestHeapSpace("PDS Code and Data", &pdsBase, nullptr));
	std::vector<Dispatch> out;
	for (const SvcCall& call : SvcTestCallsOf("QLXKickCDM"))
	{
		CDM_KICK_DATA kick;
		std::memcpy(&kick, call.records[0].data(), sizeof(kick));
		uint64_t addr = kick.ui64CDMControlStreamAddr;
		uint64_t constants = 0;
		for (int guard = 0; guard < 100000; guard++)
		{
			const uint32_t w = DeviceWord(addr);
			if (w == 0x80000000u) break;
			if (IsLink(w))
			{
				addr = (static_cast<uint64_t>(w & 0xFFu) << 32) | (DeviceWord(addr + 4) & ~3u);
				continue;
			}
			const bool perEvent = (w & (1u << 27)) != 0 && (w & (1u << 29)) == 0;
			std::vector<uint32_t> block(perEvent ? 10 : 7);
			for (size_t i = 0; i < block.size(); i++) block[i] = DeviceWord(addr + 4 * i);
			addr += 4 * block.size();
			if (perEvent) continue;
			if ((block[1] & 0xFu) == 2)
			{
				// A constant load: its data segment holds the source address in words 2 and 3.
				const uint64_t data = pdsBase + (block[1] & ~0xFu);
				constants = DeviceWord(data + 8) | (static_cast<uint64_t>(DeviceWord(data + 12)) << 32);
			}
			else if ((block[0] & 3u) == 2 && (block[1] & 0xFu) == 0)
			{
				out.push_back({block, constants});
				constants = 0;
			}
		}
	}
	return out;
}

// The code a dispatch's data-sequencer program starts: the first bytes of the shader code heap that
// a word of its data segment points at and that begin with the kernel's name; empty when none does.
inline std::vector<uint8_t> DispatchCode(const Dispatch& d, const std::string& kernelName, size_t bytes)
{
	uint64_t pdsBase = 0;
	uint64_t codeBase = 0;
	uint64_t codeSize = 0;
	EXPECT_TRUE(SvcTestHeapSpace("PDS Code and Data", &pdsBase, nullptr));
	EXPECT_TRUE(SvcTestHeapSpace("VSC Code", &codeBase, &codeSize));
	const uint64_t data = pdsBase + (d.words[1] & ~0xFu);
	// The compute data segment is a few dozen words at most.
	for (uint32_t i = 0; i < 64; i++)
	{
		const auto* word = static_cast<const uint32_t*>(SvcTestDevAddrToHost(data + 4 * i));
		if (word == nullptr || *word == 0 || *word >= codeSize) continue;
		const auto* code = static_cast<const uint8_t*>(SvcTestDevAddrToHost(codeBase + *word));
		if (code != nullptr && std::memcmp(code, kernelName.c_str(), kernelName.size() + 1) == 0)
		{
			return std::vector<uint8_t>(code, code + bytes);
		}
	}
	return {};
}
