// Reads servers.dat with java.io.DataInputStream: each entry's name and ip as Java decodes
// them, printed as the hexadecimal of their UTF-16 code units.
import java.io.*;

public class ReadUtf {
  static void skip(DataInputStream in, int type) throws IOException {
    switch (type) {
      case 1: in.readByte(); break;
      case 2: in.readShort(); break;
      case 3: in.readInt(); break;
      case 4: in.readLong(); break;
      case 8: in.readUTF(); break;
      default: throw new IOException("unexpected tag " + type);
    }
  }

  public static void main(String[] args) throws IOException {
    try (DataInputStream in = new DataInputStream(new FileInputStream(args[0]))) {
      if (in.readByte() != 10) throw new IOException("root");
      in.readUTF();
      if (in.readByte() != 9 || !in.readUTF().equals("servers")) throw new IOException("servers");
      if (in.readByte() != 10) throw new IOException("element type");
      int n = in.readInt();
      for (int i = 0; i < n; i++) {
        while (true) {
          int t = in.readByte();
          if (t == 0) break;
          String key = in.readUTF();
          if (t != 8) { skip(in, t); continue; }
          String value = in.readUTF();
          StringBuilder hex = new StringBuilder();
          for (char c : value.toCharArray()) hex.append(String.format("%04x", (int) c));
          System.out.println(key + "=" + hex);
        }
      }
    }
  }
}
