package net.vellaquint.demo;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.text.SimpleDateFormat;
import java.util.Date;

/** The demo's second mode: a game that fails at start and leaves a crash report. */
public final class CrashingGame {
  private CrashingGame() {}

  public static void main(String[] args) throws IOException {
    System.out.println("[demo-game] started");
    String dir = DemoGame.option(args, "--gameDir");
    Path reports = Path.of(dir.isEmpty() ? "." : dir, "crash-reports");
    Files.createDirectories(reports);
    String stamp = new SimpleDateFormat("yyyy-MM-dd_HH.mm.ss").format(new Date());
    String report = "---- Minecraft Crash Report ----\n"
        + "// Who set us up the TNT?\n\n"
        + "Description: Demo world failed to load\n\n"
        + "java.lang.IllegalStateException: the demo arena is missing its spawn point\n"
        + "\tat net.vellaquint.demo.CrashingGame.main(CrashingGame.java)\n";
    Files.writeString(reports.resolve("crash-" + stamp + "-client.txt"), report, StandardCharsets.UTF_8);
    System.err.println("[demo-game] crashed: the demo arena is missing its spawn point");
    System.exit(1);
  }
}
