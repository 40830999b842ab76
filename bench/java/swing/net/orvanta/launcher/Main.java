package net.orvanta.launcher;

import java.awt.BorderLayout;
import java.awt.GridLayout;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JCheckBox;
import javax.swing.JComboBox;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JList;
import javax.swing.JPanel;
import javax.swing.JPasswordField;
import javax.swing.JProgressBar;
import javax.swing.JScrollPane;
import javax.swing.JTabbedPane;
import javax.swing.JTextArea;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;

// A launcher's first window, as a Swing launcher builds it: a login form,
// news, a progress bar. Once the window is open the program ends, so that a
// benchmark can start it again.
public class Main {
    public static void main(String[] args) {
        SwingUtilities.invokeLater(Main::open);
    }

    private static void open() {
        JFrame frame = new JFrame("Orvanta bench launcher");
        JPanel login = new JPanel(new GridLayout(0, 2, 4, 4));
        login.setBorder(BorderFactory.createTitledBorder("Account"));
        login.add(new JLabel("Name"));
        login.add(new JTextField(16));
        login.add(new JLabel("Password"));
        login.add(new JPasswordField(16));
        login.add(new JCheckBox("Remember me"));
        login.add(new JComboBox<>(new String[] {"Release", "Beta"}));
        JTextArea news = new JTextArea("Welcome back.\n", 8, 40);
        news.setEditable(false);
        JTabbedPane tabs = new JTabbedPane();
        tabs.addTab("News", new JScrollPane(news));
        tabs.addTab("Servers", new JScrollPane(new JList<>(new String[] {"Europe", "America", "Asia"})));
        JProgressBar progress = new JProgressBar(0, 100);
        progress.setStringPainted(true);
        JPanel bottom = new JPanel(new BorderLayout());
        bottom.add(progress, BorderLayout.CENTER);
        bottom.add(new JButton("Play"), BorderLayout.EAST);
        frame.getContentPane().add(login, BorderLayout.NORTH);
        frame.getContentPane().add(tabs, BorderLayout.CENTER);
        frame.getContentPane().add(bottom, BorderLayout.SOUTH);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowOpened(WindowEvent event) {
                // Ends once the window has been drawn.
                SwingUtilities.invokeLater(() -> System.exit(0));
            }
        });
        frame.pack();
        frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
        frame.setVisible(true);
    }
}
