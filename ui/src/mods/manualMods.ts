/** The mod name a JAR's file name suggests: sodium-fabric-0.5.11.jar gives sodium-fabric. */
export function modNameOfFile(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? path;
  const stem = file.replace('.jar', '');
  const name = stem
    .split('-')
    .filter((piece) => !/^\d/.test(piece))
    .join('-');
  return name || file;
}
