// A stand-in for the NeoForge installer: checks the command line it is given, then installs a
// version document and two libraries into the folder named there. Its behaviour comes from
// the resource "mode.txt" in its own jar: a NeoForge version, "fail" or "hang".
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;

public class FakeInstaller {
  static String resource(String name) throws Exception {
    try (var in = FakeInstaller.class.getResourceAsStream(name)) {
      return new String(in.readAllBytes(), "UTF-8");
    }
  }

  static void refuse(String why) {
    System.err.print(why);
    System.exit(2);
  }

  public static void main(String[] args) throws Exception {
    String mode = resource("/mode.txt").trim();
    if (args.length != 2 || !args[0].equals("--install-client")) refuse("bad arguments: " + String.join(" ", args));
    Path target = Paths.get(args[1]);
    if (!Files.readString(target.resolve("launcher_profiles.json")).equals("{}"))
      refuse("launcher_profiles.json is not {}");
    if (!Files.exists(target.resolve("neoforge-installer.jar"))) refuse("installer jar missing");
    String perms = PosixFilePermissions.toString(Files.getPosixFilePermissions(target));
    if (!perms.equals("rwx------")) refuse("install folder is " + perms);
    if (mode.equals("fail")) {
      System.out.println("Downloading libraries...");
      System.err.print("Processor failed: checksum mismatch");
      System.exit(1);
    }
    if (mode.equals("hang")) Thread.sleep(60_000);

    Path versions = target.resolve("versions/neoforge-" + mode);
    Files.createDirectories(versions);
    Files.writeString(versions.resolve("neoforge-" + mode + ".json"), resource("/version.json"));
    Path universal = target.resolve("libraries/net/neoforged/neoforge/" + mode + "/neoforge-" + mode + "-universal.jar");
    Files.createDirectories(universal.getParent());
    Files.writeString(universal, "universal from the installer");
    Path shared = target.resolve("libraries/com/example/shared/1/shared-1.jar");
    Files.createDirectories(shared.getParent());
    Files.writeString(shared, "shared from the installer");
  }
}
