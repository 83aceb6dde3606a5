// Every command the interface may send over the bridge, with the arguments it reads. A wrong
// name, a missing or unknown argument or one of the wrong type fails to compile.
import type { FileFiltersArg, NoArgs } from './argTypes';
import type { LauncherCommandMap } from './commandMap.generated';

export type { LauncherCommandMap } from './commandMap.generated';

export type LauncherCommand = keyof LauncherCommandMap;

/** The options of the shell's file dialog. */
export interface DialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFiltersArg;
}

/** The shell's own commands (src/shell) and the arguments it reads. */
export interface PluginCommandMap {
  'plugin:app|version': NoArgs;
  /** `level`: 1 trace ... 5 error; `location` joins the log target. */
  'plugin:log|log': { level?: number; message: string; location?: string };
  'plugin:event|listen': { event: EventName };
  'plugin:event|unlisten': { event: EventName };
  'plugin:dialog|open': { options: DialogOptions };
  'plugin:process|restart': NoArgs;
  'plugin:shell|open': { path: string };
  'plugin:updater|check': NoArgs;
  /** `onEvent`: the channel that carries the download's messages. */
  'plugin:updater|download_and_install': { rid: number; onEvent?: number };
}

export type PluginCommand = keyof PluginCommandMap;

export type CommandName = LauncherCommand | PluginCommand;

/** The arguments one command reads. */
export type ArgsOf<C extends CommandName> = C extends LauncherCommand
  ? LauncherCommandMap[C]['args']
  : C extends PluginCommand
    ? PluginCommandMap[C]
    : never;

type RequiredKeys<A> = { [K in keyof A]-?: {} extends Pick<A, K> ? never : K }[keyof A];

/** One call as `invoke` takes it: a command and its arguments, which may be left out when none is required. */
export type CallOf<C extends CommandName> = C extends CommandName
  ? [RequiredKeys<ArgsOf<C>>] extends [never]
    ? [cmd: C, args?: ArgsOf<C>]
    : [cmd: C, args: ArgsOf<C>]
  : never;

/** Any call the bridge carries. */
export type Invocation = CallOf<CommandName>;

export const EVENT_NAMES = [
  'download-progress',
  'java-setup-progress',
  'mod-install-progress',
  'fabric-update-progress',
  'log://log',
  'launcher-file-set-aside',
] as const;

/** The messages of one call (the updater's download events), by the channel's number. */
export type ChannelEvent = `channel://${number}`;

export type EventName = (typeof EVENT_NAMES)[number] | ChannelEvent;
