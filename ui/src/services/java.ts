// Java: the launcher's own runtimes, the detected installations and the test launch.
import { invoke, type Unlisten } from '@/bridge/bridge';
import type { BundledJavaStatus, JavaInstallation, JavaSetupProgress, JavaTestResult } from '@/bridge/commandMap.generated';
import { follow } from './events';

/** The launcher's own runtimes: the main one, Java 8, and the two JDKs of NeoForge. */
export type Runtime = 'main' | 'java8' | 'neoforge' | 'neoforge21';

const checkCommand = {
  main: 'check_bundled_java',
  java8: 'check_bundled_java_8',
  neoforge: 'check_bundled_neoforge_jdk',
  neoforge21: 'check_bundled_neoforge_jdk21',
} as const;

const setupCommand = {
  main: 'setup_bundled_java',
  java8: 'setup_bundled_java_8',
  neoforge: 'setup_bundled_neoforge_jdk',
  neoforge21: 'setup_bundled_neoforge_jdk21',
} as const;

export function checkBundledRuntime(which: Runtime): Promise<BundledJavaStatus> {
  return invoke(checkCommand[which]);
}

/** Installs one of the launcher's own runtimes; answers the path of its executable. */
export function setupRuntime(which: Runtime, forceRedownload?: boolean): Promise<string> {
  return invoke(setupCommand[which], forceRedownload === undefined ? {} : { forceRedownload });
}

export function checkSystemJava(): Promise<boolean> {
  return invoke('check_system_java');
}

export function detectJavaInstallations(): Promise<JavaInstallation[]> {
  return invoke('detect_java_installations');
}

export function testJavaLaunch(): Promise<JavaTestResult> {
  return invoke('test_java_launch');
}

/** Follows `java-setup-progress`; the answer stops listening, also before the listen has answered. */
export function onJavaSetupProgress(handler: (p: JavaSetupProgress) => void): Unlisten {
  return follow('java-setup-progress', handler, 'Failed to listen for Java set-up progress:');
}
