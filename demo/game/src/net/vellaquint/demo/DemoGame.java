package net.vellaquint.demo;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Font;
import java.awt.GraphicsEnvironment;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.File;
import java.util.ArrayList;
import java.util.List;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JPanel;
import javax.swing.JLabel;
import javax.swing.SwingConstants;
import javax.swing.SwingUtilities;

/**
 * The demo network's stand-in for the game: it logs the command line it was given
 * (standard output is the launcher's latest.log), shows which server and player it
 * joined where a display allows, and exits when its window is closed.
 */
public final class DemoGame {
  private DemoGame() {}

  static String option(String[] args, String name) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(name)) return args[i + 1];
    }
    return "";
  }

  /** The arguments as logged: the access token never reaches the log. */
  static List<String> loggable(String[] args) {
    List<String> out = new ArrayList<>();
    for (int i = 0; i < args.length; i++) {
      out.add(args[i]);
      if (args[i].equals("--accessToken") && i + 1 < args.length) {
        out.add("<hidden>");
        i++;
      }
    }
    return out;
  }

  public static void main(String[] args) throws Exception {
    System.out.println("[demo-game] started");
    for (String a : loggable(args)) System.out.println("[demo-game] arg " + a);
    String server = option(args, "--server");
    String port = option(args, "--port");
    String player = option(args, "--username");
    String joined = port.isEmpty() ? server : server + ":" + port;
    System.out.println("[demo-game] joined " + joined + " as " + player);
    System.out.flush();

    long seconds = 0;
    String limit = System.getenv("VELLA_DEMO_GAME_SECONDS");
    if (limit != null && !limit.isBlank()) seconds = Long.parseLong(limit.trim());
    // A file whose appearance ends the session: whoever watches the game decides when.
    String quitFile = System.getenv("VELLA_DEMO_GAME_QUIT_FILE");
    File quit = quitFile == null || quitFile.isBlank() ? null : new File(quitFile);

    if (GraphicsEnvironment.isHeadless()) {
      // No display: stand for a short game session, then quit.
      standUntil(seconds > 0 ? seconds : 5, quit);
      System.out.println("[demo-game] exit");
      return;
    }
    final long closesIn = seconds;
    SwingUtilities.invokeLater(() -> show(joined, player, closesIn));
    if (seconds > 0 || quit != null) {
      standUntil(seconds, quit);
      System.out.println("[demo-game] exit");
      System.exit(0);
    }
  }

  /**
   * Waits `seconds` (0: no limit) or until `quit` exists, whichever comes first. The game
   * takes the quit file away as it leaves, so the request ends this session only and the
   * next game stands until it is asked again.
   */
  private static void standUntil(long seconds, File quit) throws InterruptedException {
    final long end = seconds > 0 ? System.nanoTime() + seconds * 1_000_000_000L : Long.MAX_VALUE;
    while (seconds <= 0 || System.nanoTime() - end < 0) {
      if (quit != null && quit.exists()) {
        quit.delete();
        return;
      }
      if (quit == null) {
        Thread.sleep(Math.max(1, (end - System.nanoTime()) / 1_000_000L));
        return;
      }
      Thread.sleep(50);
    }
  }

  private static void show(String joined, String player, long closesIn) {
    JFrame frame = new JFrame("Vellaquint demo game");
    // Without a window manager the window has no close button: it brings its own.
    String end = closesIn > 0 ? "Quits by itself in " + closesIn + " s." : "Quit below or close the window.";
    JLabel label = new JLabel("<html><center>Vellaquint demo game<br><br>Server: " + escape(joined)
        + "<br>Player: " + escape(player) + "<br><br>" + end + "</center></html>",
        SwingConstants.CENTER);
    label.setFont(label.getFont().deriveFont(Font.PLAIN, 16f));
    label.setForeground(new Color(0xE8, 0xEA, 0xF0));
    label.setBorder(BorderFactory.createEmptyBorder(24, 24, 24, 24));
    frame.getContentPane().setBackground(new Color(0x1B, 0x1F, 0x2A));
    frame.getContentPane().add(label, BorderLayout.CENTER);
    JButton quit = new JButton("Quit game");
    quit.addActionListener(e -> frame.dispose());
    JPanel south = new JPanel();
    south.setOpaque(false);
    south.setBorder(BorderFactory.createEmptyBorder(0, 0, 16, 0));
    south.add(quit);
    frame.getContentPane().add(south, BorderLayout.SOUTH);
    frame.setSize(420, 280);
    frame.setLocationRelativeTo(null);
    frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
    frame.addWindowListener(new WindowAdapter() {
      @Override
      public void windowClosed(WindowEvent e) {
        System.out.println("[demo-game] exit");
        System.exit(0);
      }
    });
    frame.setVisible(true);
  }

  private static String escape(String s) {
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
  }
}
