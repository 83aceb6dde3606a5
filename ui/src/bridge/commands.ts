// Every command the interface may send over the bridge, with the arguments it reads and what
// it answers, and every event with what it carries. A wrong name, a missing or unknown
// argument or one of the wrong type, or a key the answer lacks, fails to compile.
import type { FileFiltersArg, NoArgs } from './argTypes';
import type { LauncherCommandMap, LauncherEventMap } from './commandMap.generated';
import type { UpdateOffer } from './resultTypes';

export type { LauncherCommandMap, LauncherEventMap } from './commandMap.generated';

export type LauncherCommand = keyof LauncherCommandMap;

/** The options of the shell's file dialog. */
export interface DialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFiltersArg;
}

/** The shell's own commands (src/shell): the arguments each reads and what it answers. */
export interface PluginCommandMap {
  'plugin:app|version': { args: NoArgs; result: string };
  /** `level`: 1 trace ... 5 error; `location` joins the log target. */
  'plugin:log|log': { args: { level?: number; message: string; location?: string }; result: null };
  /** Notices that came before anything listened come with the answer. */
  'plugin:event|listen': { args: { event: EventName }; result: { kept?: unknown[] } | null };
  'plugin:event|unlisten': { args: { event: EventName }; result: null };
  /** One path, several when `multiple`, or null when the player cancelled. */
  'plugin:dialog|open': { args: { options: DialogOptions }; result: string[] | string | null };
  'plugin:process|restart': { args: NoArgs; result: null };
  'plugin:shell|open': { args: { path: string }; result: null };
  /** Null when the running version is the newest. */
  'plugin:updater|check': { args: NoArgs; result: UpdateOffer | null };
  /** `onEvent`: the channel that carries the download's messages. */
  'plugin:updater|download_and_install': { args: { rid: number; onEvent?: number }; result: null };
}

export type PluginCommand = keyof PluginCommandMap;

export type CommandName = LauncherCommand | PluginCommand;

/** The arguments one command reads. */
export type ArgsOf<C extends CommandName> = C extends LauncherCommand
  ? LauncherCommandMap[C]['args']
  : C extends PluginCommand
    ? PluginCommandMap[C]['args']
    : never;

/** What one command answers. */
export type ResultOf<C extends CommandName> = C extends LauncherCommand
  ? LauncherCommandMap[C]['result']
  : C extends PluginCommand
    ? PluginCommandMap[C]['result']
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

/** What follows the command in a call: its arguments, which may be left out when none is required. */
export type ArgsRest<C extends CommandName> = [RequiredKeys<ArgsOf<C>>] extends [never] ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

/** The messages of one call (the updater's download events), by the channel's number. */
export type ChannelEvent = `channel://${number}`;

export type LauncherEvent = keyof LauncherEventMap;

export type EventName = LauncherEvent | ChannelEvent;

/** What one event carries; a channel's messages are its caller's to read. */
export type PayloadOf<E extends EventName> = E extends LauncherEvent ? LauncherEventMap[E] : unknown;
