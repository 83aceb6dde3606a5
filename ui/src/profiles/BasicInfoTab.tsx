import { Link } from 'react-router';
import type { Account } from '@/accounts/types';
import { skinUrlOf } from '@/accounts/useAccounts';
import { Badge } from '@/components/ui/badge';
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from '@/components/ui/select';
import { useTranslation } from '@/i18n/I18nProvider';
import { LOADERS, versionNoteOf } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import { isHudSupported, supportsFabric } from '@/lib/versions';
import { PlayerHead } from '@/skins/PlayerHead';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import { NAME_PATTERN, offeredVersions, sanitizeName, versionLabel } from './form';
import type { ProfileEditorState } from './useProfileEditor';

export const fieldClass = 'h-12 w-full rounded-xl border bg-cv-dark-700 px-4 text-sm outline-none focus:ring-2 focus:ring-ring';

export function BasicInfoTab({ editor, accounts }: { editor: ProfileEditorState; accounts: readonly Account[] }) {
  const { t } = useTranslation();
  const { form, setForm, error } = editor;
  const manifest = useVersionStore((s) => s.manifest);
  const showSnapshots = useSettingsStore((s) => s.settings?.showSnapshots ?? false);
  const { recommended, others } = offeredVersions(manifest, showSnapshots);
  const nameError = !!error && (error.includes('name') || error.includes('Name'));
  const hud = isHudSupported(form.version);

  return (
    <div className="space-y-5">
      <label className="block space-y-2">
        <span className="text-sm font-medium">Profile Name</span>
        <input
          autoFocus
          data-testid="profile-name"
          className={cn(fieldClass, nameError && 'border-destructive')}
          placeholder="My-Profile-1"
          maxLength={50}
          pattern={NAME_PATTERN}
          title="Only letters (a-z, A-Z), numbers (0-9), underscores (_), dashes (-), and periods (.) are allowed"
          value={form.name}
          onChange={(e) => setForm({ name: sanitizeName(e.target.value) })}
        />
        <span className="block text-xs text-muted-foreground">Only letters, numbers, underscores, dashes and periods allowed (a-z, A-Z, 0-9, _, -, .)</span>
      </label>

      <div className="space-y-2">
        <span className="text-sm font-medium">Account</span>
        <Select value={form.accountId} disabled>
          <SelectTrigger aria-label="Account">
            <SelectValue placeholder={accounts.length === 0 ? 'No accounts available' : 'Select an account...'} />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="default">Use launcher's active account</SelectItem>
            {accounts.map((a) => (
              <SelectItem key={a.id} value={a.id}>
                <span className="flex items-center gap-2">
                  <PlayerHead skinUrl={skinUrlOf(a)} size={20} />
                  {a.profile.username} ({a.type})
                </span>
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        {accounts.length === 0 && (
          <p className="text-xs text-muted-foreground">
            Please create an account first.{' '}
            <Link to="/accounts" className="text-cv-orange hover:underline">
              {t('profiles.goToAccounts')}
            </Link>
          </p>
        )}
      </div>

      <div className="space-y-2">
        <span className="text-sm font-medium">Minecraft Version</span>
        <Select value={versionLabel(form)} onValueChange={editor.pickVersion}>
          <SelectTrigger aria-label="Minecraft Version" data-testid="profile-version">
            <SelectValue placeholder="Select version..." />
          </SelectTrigger>
          <SelectContent>
            <SelectGroup>
              <SelectLabel>Recommended Versions</SelectLabel>
              {recommended.map((v) => (
                <SelectItem key={v.id} value={v.id}>
                  {v.id} <Badge className="ml-2 bg-success/20 text-success">✓ Full Support</Badge>
                </SelectItem>
              ))}
            </SelectGroup>
            {Object.values(LOADERS).map(
              ({ id, choices }) =>
                choices && (
                  <SelectGroup key={id}>
                    <SelectLabel>{choices.heading}</SelectLabel>
                    {choices.versions.map((v) => (
                      <SelectItem key={v} value={versionLabel({ version: v, modLoader: id })}>
                        {choices.text(v)}{' '}
                        {choices.badges.map((b) => (
                          <Badge key={b.text} variant={b.secondary ? 'secondary' : undefined} className={b.className}>
                            {b.text}
                          </Badge>
                        ))}
                      </SelectItem>
                    ))}
                  </SelectGroup>
                ),
            )}
            {editor.showUnsupported && others.length > 0 && (
              <SelectGroup>
                <SelectLabel>Other Versions</SelectLabel>
                {others.map((v) => (
                  <SelectItem key={v.id} value={v.id}>
                    {v.id} ({v.type})
                    {supportsFabric(v.id) && (
                      <Badge variant="outline" className="ml-2">
                        Fabric
                      </Badge>
                    )}
                  </SelectItem>
                ))}
              </SelectGroup>
            )}
          </SelectContent>
        </Select>
        <label className="flex items-center gap-2 text-xs text-muted-foreground">
          <input type="checkbox" checked={editor.showUnsupported} onChange={(e) => editor.setShowUnsupported(e.target.checked)} />
          Show unsupported versions
        </label>
        <p className="text-xs" data-testid="version-note">
          {hud ? (
            <>
              <span className="font-medium text-cv-orange">Corvalith optimized</span>
              {' — '}
              {versionNoteOf(form.modLoader)}
            </>
          ) : (
            <>
              <span className="font-medium text-cv-yellow">Limited support</span> — Corvalith mods are not available for this version
            </>
          )}
        </p>
      </div>

      {!editor.editing && (
        <label className="flex items-start gap-3 rounded-xl border bg-cv-dark-700/60 p-3">
          <input
            type="checkbox"
            className="mt-1"
            checked={form.importMinecraftSettings}
            onChange={(e) => setForm({ importMinecraftSettings: e.target.checked })}
          />
          <span>
            <span className="block text-sm font-medium">Import Minecraft settings</span>
            <span className="block text-xs text-muted-foreground">Copy servers and options from your existing Minecraft installation</span>
          </span>
        </label>
      )}
    </div>
  );
}
