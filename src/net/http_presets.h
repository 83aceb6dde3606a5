// Every HTTP client the program builds, one row each: what it is for and its settings. A new
// client is a row here, never a factory function beside its caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "net/http.h"

namespace corvalith::net {

enum class ClientPreset {
  Api,                // the launcher's own API (analytics sessions): the factory's defaults
  SignIn,             // Microsoft and Xbox sign-in
  Metadata,           // the version manifest
  Probe,              // the network check's probes
  Report,             // the test exception report
  ExceptionReport,    // the exception reporter's own reports, which nobody waits on
  Installer,          // the Forge and NeoForge installers and their vanilla base
  Catalogue,          // Fabric meta and Modrinth look-ups
  CatalogueCheck,     // a mod's compatibility look-up, which the page waits on
  ModDependencies,    // a mod's dependency look-up, which the page waits on
  ModSearch,          // the Modrinth search
  HudDownload,        // the HUD mod's files: https alone
  FabricApiLookup,    // the Fabric API update's Modrinth look-up
  FabricApiDownload,  // the Fabric API update's download
  Download,           // the robust downloader: its own config sets the time limits
  PageFetch,          // fetch_remote_bytes: sends no User-Agent of ours
  Update,             // the updater's feed and package: https alone, its caller's time limit
};

struct ClientPresetRow {
  ClientPreset preset;
  HttpClientConfig config;
};

namespace preset_table {
using std::chrono::seconds;
// Columns: whole request, connect, idle connection kept, idle connections per host,
// HTTP/1.1 only, https only, our User-Agent.
inline constexpr ClientPresetRow kRows[] = {
    {ClientPreset::Api, {}},
    {ClientPreset::SignIn, {seconds(30), seconds(15), seconds(60), 10, true}},
    {ClientPreset::Metadata, {seconds(60), seconds(15), seconds(30), 10, true}},
    {ClientPreset::Probe, {seconds(10), seconds(10), seconds(10), 2, true}},
    {ClientPreset::Report, {seconds(15), seconds(10), seconds(20), 2, true}},
    {ClientPreset::ExceptionReport, {seconds(10), seconds(10), seconds(20), 2, true}},
    {ClientPreset::Installer, {seconds(120), seconds(15), seconds(60), 10, true}},
    {ClientPreset::Catalogue, {seconds(30), seconds(15), seconds(60), 10, true}},
    {ClientPreset::CatalogueCheck, {seconds(15), seconds(15), seconds(60), 10, true}},
    {ClientPreset::ModDependencies, {seconds(15), seconds(15), seconds(60), 10, true}},
    {ClientPreset::ModSearch, {seconds(15), seconds(15), seconds(60), 10, true}},
    {ClientPreset::HudDownload, {seconds(30), seconds(15), seconds(60), 10, true, true}},
    {ClientPreset::FabricApiLookup, {seconds(30), seconds(15), seconds(60), 5, true}},
    {ClientPreset::FabricApiDownload, {seconds(15), seconds(10), seconds(60), 5, true}},
    {ClientPreset::Download, {seconds(30), seconds(15), seconds(90), 10, true}},
    // The whole request within 10 s; otherwise libcurl's own defaults, as a bare client has.
    {ClientPreset::PageFetch, {seconds(10), seconds(300), seconds(118), 5, false, false, false}},
    // No limit on the whole request unless the update check passes one. A redirect to plain
    // http would hand the feed (or the package) to anyone on the way.
    {ClientPreset::Update, {seconds(0), seconds(15), seconds(60), 10, true, true}},
};
static_assert([] {
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<size_t>(kRows[i].preset) != i) return false;
  return true;
}());
}  // namespace preset_table

// The settings of a preset. Rows stand in the order of the enumeration.
constexpr const HttpClientConfig& client_preset(ClientPreset p) {
  return preset_table::kRows[static_cast<size_t>(p)].config;
}

}  // namespace corvalith::net
