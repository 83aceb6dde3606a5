/*
 * Checks how the interface chooses between accelerated and software drawing: a renderer's name is
 * classified as software or hardware, and that result decides unless a forced setting overrides
 * it.
 */
#include "shell/rendering.h"

#include <gtest/gtest.h>

namespace corvalith::shell {
namespace {

// Mentioning LLVM is not enough, since the hardware AMD name does so too. For layers such as zink
// and D3D12, the device named in the parentheses decides.
TEST(Rendering, SoftwareRenderersAreKnownByName) {
  for (const char* name :
       {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", "swrast",
        "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))",
        "Google SwiftShader", "D3D12 (Microsoft Basic Render Driver)", kNoDriRenderer})
    EXPECT_TRUE(is_software_renderer(name)) << name;
  for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)",
                           "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Intel(R) UHD Graphics)",
                           "SVGA3D; build: RELEASE;  LLVM;", "D3D12 (NVIDIA GeForce GTX 1080)"})
    EXPECT_FALSE(is_software_renderer(name)) << name;
}

TEST(Rendering, TheVariableForcesEitherWayElseTheDisplayDecides) {
  struct Case {
    std::optional<std::string_view> forced;
    std::optional<std::string> renderer;
    bool accelerated;
  };
  const std::string gpu = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  const std::string cpu = "llvmpipe (LLVM 15.0.6, 256 bits)";
  // Each row gives the setting, the renderer and the expected result. `ON` forces acceleration
  // even with no renderer, while `auto` and an empty setting leave the choice to the renderer;
  // with neither, the answer is software.
  const Case cases[] = {
      {std::nullopt, gpu, true},   {std::nullopt, cpu, false},  {std::nullopt, std::nullopt, false},
      {"on", cpu, true},           {"ON", std::nullopt, true},  {"1", cpu, true},
      {"off", gpu, false},         {"never", gpu, false},       {"0", gpu, false},
      {"auto", gpu, true},         {"auto", cpu, false},        {"", cpu, false},
  };
  for (const auto& c : cases) {
    const auto choice = choose_rendering(c.forced, c.renderer);
    EXPECT_EQ(choice.accelerated, c.accelerated)
        << (c.forced ? *c.forced : "(unset)") << " / " << c.renderer.value_or("(no GL)");
    EXPECT_FALSE(choice.reason.empty());
  }
  EXPECT_FALSE(forced_rendering("auto").has_value());
}

}  // namespace
}  // namespace corvalith::shell
