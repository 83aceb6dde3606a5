// Records of the mod commands as the backend sends them (snake_case keys unchanged).

export interface ModPreset {
  id: string;
  name: string;
  description: string;
  icon: string;
  mod_slugs: string[];
  recommended: boolean;
}

export interface ModCompatibility {
  slug: string;
  name: string;
  description: string;
  supported_versions: string[];
  supports_fabric: boolean;
}

export interface SkippedMod {
  name: string;
  reason: string;
}

export interface PresetInstallResult {
  installed: string[];
  skipped: SkippedMod[];
}

export interface ModInstallProgress {
  status: string;
  current: number;
  total: number;
  item: string;
}

export interface ModSearchResult {
  project_id: string;
  slug: string;
  title: string;
  description: string;
  author: string;
  icon_url?: string | null;
  downloads: number;
  categories: string[];
  compatible_version?: { version_number?: string; [key: string]: unknown } | null;
  is_compatible: boolean;
}

export interface ModDependencyInfo {
  slug: string;
  name: string;
  is_required: boolean;
  is_already_installed: boolean;
}

export interface CustomModInfo {
  slug: string;
  name: string;
  filename: string;
  version: string;
  modrinth_id?: string | null;
  icon_url?: string | null;
  file_size?: number | null;
  is_manual: boolean;
  installed_at: string;
}

export interface CustomModInstallResult {
  success: boolean;
  mod_info?: CustomModInfo | null;
  dependencies_installed: string[];
  error?: string | null;
}
