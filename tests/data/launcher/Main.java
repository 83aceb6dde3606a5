// A stand-in for the game's client: writes what it was started with to logs/latest.log in its
// working folder, then acts as behaviour.txt says: "<exit code> <extra lines>" or
// "wait <extra lines>".
package net.minecraft.client.main;

import java.io.*;
import java.nio.file.*;

public class Main {
  public static void main(String[] args) throws Exception {
    String[] behaviour = new String(Files.readAllBytes(Paths.get("behaviour.txt"))).trim().split(" ");
    Files.createDirectories(Paths.get("logs"));
    try (PrintWriter w = new PrintWriter(new FileWriter("logs/latest.log"))) {
      w.println("args=" + String.join("|", args));
      w.println("library.path=" + System.getProperty("java.library.path"));
      w.println("max.memory.mb=" + Runtime.getRuntime().maxMemory() / (1024 * 1024));
      w.println("user.dir=" + System.getProperty("user.dir"));
      int lines = Integer.parseInt(behaviour[1]);
      for (int i = 0; i < lines; i++) w.println("line " + i);
    }
    if (behaviour[0].equals("wait")) Thread.sleep(600_000);
    System.exit(Integer.parseInt(behaviour[0]));
  }
}
