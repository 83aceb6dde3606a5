// The interface's types for the command table's argument kinds that are lists or its own
// records; the generated command map (commandMap.generated.ts) names them.
import type { AccountType, PartnerServerInfo } from '@/types';

/** A command that reads no arguments: the type check refuses any key. */
export type NoArgs = Record<string, never>;

export type AccountTypeArg = AccountType;
export type FileFiltersArg = readonly { name: string; extensions: readonly string[] }[];
export type PartnerServersArg = readonly PartnerServerInfo[];
/** Passed on unchanged: any JSON value. */
export type JsonValueArg = unknown;
